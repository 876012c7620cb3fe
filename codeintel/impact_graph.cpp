/*
 * Builds a project's graph of direct file dependents, encodes it as one compact blob, stores it
 * and reads it back. buildImpactGraph reads the project's files and what FileDependentsWalk finds
 * for each one, feeds them to ImpactGraphBuilder, and encodes the result only when the code
 * counter read before and after is the same. storeImpactGraph writes the blob with a statement
 * that inserts only while that counter still holds. FileGraph::decode checks the header and offset
 * tables once; numberOf, pathOf and dependentsOf then decode only the parts they need from the
 * kept bytes. keepImpactGraph either stores a graph a run already gathered or builds one when the
 * stored graph is missing or stale.
 */
#include "codeintel/impact_graph.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>

#include "codeintel/code_generation.h"
#include "codeintel/file_dependents.h"
#include "db/error.h"

namespace nodrel::codeintel {
namespace {

// The value, version 1, little-endian:
//   "NFG" and the version byte; the file count N, the byte counts of the path and adjacency
//   sections (u32 each);
//   u32 per block of 16 paths: where the block starts in the path section;
//   u32 × (N + 1): where each file's dependents start in the adjacency section, and its end;
//   u32 × N: each file's dependent count, the top bit set when the file has edges;
//   the path section: per file, varint bytes shared with the previous path (0 at a block's
//   start), varint length of the rest, the rest;
//   the adjacency section: per file, its dependents in number order, each the varint
//   difference from the previous number (the first from 0) and the varint evidence
//   (names × 2, plus 1 when it references the file).
constexpr char kMagic[4] = {'N', 'F', 'G', 1};
// The magic and version take 4 bytes, then three u32 words (file count, path bytes, adjacency
// bytes): 4 + 3 × 4 = 16.
constexpr std::size_t kHeaderBytes = 16;
// A lookup decodes at most one block of front-coded paths. For example, file 37 lies in block 2
// and is reached by decoding files 32 through 36 first.
constexpr std::uint32_t kPathsPerBlock = 16;
// encode refuses 2^31 files or more, so a dependent count always fits in the low 31 bits beside
// this flag.
constexpr std::uint32_t kHasEdgesBit = 0x80000000u;
// Of a file with edges that is not among the files read: a dependent the graph cannot name.
constexpr std::uint32_t kNoPosition = std::numeric_limits<std::uint32_t>::max();

// The join returns a row only when the stored generation matches a code_generations row for the
// project, so a graph built at an older counter reads as absent.
constexpr std::string_view kSelectStoredGraph = R"sql(SELECT ig.generation, ig.graph
FROM impact_graphs ig
JOIN code_generations g ON g.project = ig.project AND g.generation = ig.generation
WHERE ig.project = ?)sql";

constexpr std::string_view kSelectStoredGeneration = R"sql(SELECT 1 FROM impact_graphs
WHERE project = ? AND generation = ?)sql";

// Holds the same match as kSelectStoredGraph but only tests that the row exists, without loading
// the blob.
constexpr std::string_view kSelectCurrentGraph = R"sql(SELECT 1 FROM impact_graphs ig
JOIN code_generations g ON g.project = ig.project AND g.generation = ig.generation
WHERE ig.project = ?)sql";

// Stored only while the counter is still the one the graph was built at, which the same
// statement reads: a run that wrote rows meanwhile stores its own graph.
constexpr std::string_view kStoreGraph =
    R"sql(INSERT INTO impact_graphs (project, generation, graph)
SELECT project, generation, ?1 FROM code_generations WHERE project = ?2 AND generation = ?3
ON CONFLICT(project) DO UPDATE SET generation = excluded.generation, graph = excluded.graph)sql";

constexpr std::string_view kSelectProjectFiles = R"sql(SELECT id, relative_path FROM code_files
WHERE project = ?)sql";

// Writes the low byte first. For example, 0x01020304 is written as 04 03 02 01.
void putWord(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Writes 7 bits per byte, low bits first, with the high bit set on every byte but the last. For
// example, 300 becomes 0xAC 0x02.
void putVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Reads a varint at `at` below `end`, advancing `at`; false when it runs past `end`.
bool getVarint(std::string_view bytes, std::size_t& at, std::size_t end, std::uint64_t& value) {
  value = 0;
  // Reads at most 10 bytes, because the shift stops at 64. Input that still has the continuation
  // bit set at that point, or that reaches `end` first, returns false.
  for (int shift = 0; shift < 64 && at < end; shift += 7) {
    const auto byte = static_cast<unsigned char>(bytes[at++]);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

// A dependent's evidence as the adjacency section keeps it.
std::uint64_t evidenceOf(bool imports, std::int64_t names) {
  // Negative name counts are clamped to 0. For example, imports with 3 names gives (3 << 1) | 1 =
  // 7.
  return (static_cast<std::uint64_t>(std::max<std::int64_t>(names, 0)) << 1) | (imports ? 1 : 0);
}

}  // namespace

// Reads a little-endian u32 starting at `offset`, from the highest byte down. Callers must pass
// offsets inside bytes_; decode's exact size check guarantees this for every table offset.
std::uint32_t FileGraph::word(std::size_t offset) const {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes_[offset + static_cast<std::size_t>(i)]);
  }
  return value;
}

std::shared_ptr<const FileGraph> FileGraph::decode(std::string bytes) {
  // Rejects input shorter than the header, or input whose first four bytes (magic and version)
  // differ.
  if (bytes.size() < kHeaderBytes || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    return nullptr;
  }
  auto graph = std::shared_ptr<FileGraph>(new FileGraph());
  graph->bytes_ = std::move(bytes);
  auto& g = *graph;
  g.files_ = g.word(4);
  const std::uint64_t pathBytes = g.word(8);
  const std::uint64_t adjacencyBytes = g.word(12);
  const std::uint64_t files = g.files_;
  // Rounds up. For example, 33 files make 3 blocks, the last holding only file 32.
  const std::uint64_t blocks = (files + kPathsPerBlock - 1) / kPathsPerBlock;
  // Computed in 64 bits so that a damaged file count cannot wrap. For example, 33 files give 16 +
  // 4 × (3 + 33 + 1 + 33) = 296 bytes before the two sections.
  const std::uint64_t total =
      kHeaderBytes + 4 * (blocks + files + 1 + files) + pathBytes + adjacencyBytes;
  // The size must match exactly, so both missing and trailing bytes reject the value.
  if (total != g.bytes_.size()) return nullptr;
  // The tables and sections follow one another in header order, so each start is the previous
  // start plus its length.
  g.blockOffsets_ = kHeaderBytes;
  g.adjacencyOffsets_ = g.blockOffsets_ + 4 * blocks;
  g.counts_ = g.adjacencyOffsets_ + 4 * (files + 1);
  g.paths_ = g.counts_ + 4 * files;
  g.pathsEnd_ = g.paths_ + pathBytes;
  g.adjacency_ = g.pathsEnd_;
  // The tables of offsets are checked once, so that every later read stays inside its section.
  std::uint32_t previous = 0;
  // Block offsets must lie below the path section's size and rise strictly, so every block start
  // points inside the section. Zero files means zero blocks, and the loop is skipped.
  for (std::uint64_t b = 0; b < blocks; ++b) {
    const auto offset = g.word(g.blockOffsets_ + 4 * b);
    if (offset >= pathBytes || (b > 0 && offset <= previous)) return nullptr;
    previous = offset;
  }
  previous = 0;
  // The N + 1 adjacency offsets must not decrease or exceed the section, and the last must equal
  // its size (checked below). Each file's range [offset f, offset f + 1) therefore lies inside the
  // section.
  for (std::uint64_t f = 0; f <= files; ++f) {
    const auto offset = g.word(g.adjacencyOffsets_ + 4 * f);
    if (offset < previous || offset > adjacencyBytes) return nullptr;
    previous = offset;
  }
  if (previous != adjacencyBytes) return nullptr;
  return graph;
}

// Used by the binary search in numberOf. A damaged block, or a first entry that claims shared
// bytes, yields an empty view, which sorts before every non-empty path.
std::string_view FileGraph::firstPathOfBlock(std::size_t block) const {
  const std::string_view bytes(bytes_);
  std::size_t at = paths_ + word(blockOffsets_ + 4 * block);
  std::uint64_t shared = 0, length = 0;
  // Compares the length with the bytes left rather than adding it to `at`, so a huge varint cannot
  // overflow the check.
  if (!getVarint(bytes, at, pathsEnd_, shared) || shared != 0 ||
      !getVarint(bytes, at, pathsEnd_, length) || length > pathsEnd_ - at) {
    return {};
  }
  return bytes.substr(at, length);
}

std::optional<std::uint32_t> FileGraph::numberOf(std::string_view path) const {
  if (files_ == 0) return std::nullopt;
  const std::size_t blocks = (files_ + kPathsPerBlock - 1) / kPathsPerBlock;
  // The last block whose first path is not after `path`.
  std::size_t low = 0, high = blocks;
  while (high - low > 1) {
    const std::size_t middle = low + (high - low) / 2;
    if (firstPathOfBlock(middle) <= path) {
      low = middle;
    } else {
      high = middle;
    }
  }
  const std::string_view bytes(bytes_);
  std::size_t at = paths_ + word(blockOffsets_ + 4 * low);
  std::string current;
  const auto first = static_cast<std::uint32_t>(low * kPathsPerBlock);
  // The last block may be short. For example, with 33 files and low = 2, only file 32 is decoded.
  const std::uint32_t last = std::min(files_, first + kPathsPerBlock);
  for (std::uint32_t file = first; file < last; ++file) {
    std::uint64_t shared = 0, length = 0;
    if (!getVarint(bytes, at, pathsEnd_, shared) || shared > current.size() ||
        !getVarint(bytes, at, pathsEnd_, length) || length > pathsEnd_ - at) {
      return std::nullopt;
    }
    // Front coding: the path keeps the first `shared` bytes of the previous path and appends the
    // rest. A shared count longer than the previous path marks the value as damaged.
    current.resize(shared);
    current.append(bytes.substr(at, length));
    at += length;
    if (current == path) return file;
    // encode sorts paths with the same byte comparison, so passing the target means it is absent.
    if (current > path) return std::nullopt;
  }
  return std::nullopt;
}

std::string FileGraph::pathOf(std::uint32_t file) const {
  if (file >= files_) return {};
  const std::string_view bytes(bytes_);
  const std::size_t block = file / kPathsPerBlock;
  std::size_t at = paths_ + word(blockOffsets_ + 4 * block);
  std::string current;
  // Decodes from the start of the block through `file`, at most 16 paths, because each entry
  // depends on the one before it.
  for (std::uint32_t n = static_cast<std::uint32_t>(block * kPathsPerBlock); n <= file; ++n) {
    std::uint64_t shared = 0, length = 0;
    if (!getVarint(bytes, at, pathsEnd_, shared) || shared > current.size() ||
        !getVarint(bytes, at, pathsEnd_, length) || length > pathsEnd_ - at) {
      return {};
    }
    current.resize(shared);
    current.append(bytes.substr(at, length));
    at += length;
  }
  return current;
}

std::uint32_t FileGraph::dependentCount(std::uint32_t file) const {
  // Out-of-range numbers count as 0. The top-bit flag is masked off.
  return file < files_ ? word(counts_ + 4 * std::size_t{file}) & ~kHasEdgesBit : 0;
}

bool FileGraph::hasEdges(std::uint32_t file) const {
  return file < files_ && (word(counts_ + 4 * std::size_t{file}) & kHasEdgesBit) != 0;
}

// Appends to `out` without clearing it. On failure, entries decoded before the damage stay
// appended.
bool FileGraph::dependentsOf(std::uint32_t file, std::vector<Entry>& out) const {
  if (file >= files_) return false;
  const std::string_view bytes(bytes_);
  std::size_t at = adjacency_ + word(adjacencyOffsets_ + 4 * std::size_t{file});
  const std::size_t end = adjacency_ + word(adjacencyOffsets_ + 4 * (std::size_t{file} + 1));
  std::uint64_t number = 0;
  bool first = true;
  while (at < end) {
    std::uint64_t step = 0, evidence = 0;
    if (!getVarint(bytes, at, end, step) || !getVarint(bytes, at, end, evidence)) return false;
    // Numbers rise strictly, so a zero step after the first entry means the bytes are damaged.
    if (!first && step == 0) return false;
    number += step;
    first = false;
    if (number >= files_) return false;
    // The evidence packs imports in bit 0 and names above it. Names are clamped so that a huge
    // varint cannot become negative.
    out.push_back(Entry{static_cast<std::uint32_t>(number), (evidence & 1) != 0,
                        static_cast<std::int64_t>(std::min<std::uint64_t>(
                            evidence >> 1, std::numeric_limits<std::int64_t>::max()))});
  }
  return true;
}

// A file's position is its index in files_, which addDependent and encode use. A non-text path is
// kept as empty so that later positions stay aligned.
void ImpactGraphBuilder::addFile(const db::Value& id, const db::Value& path, bool hasEdges) {
  const std::string* pathText = db::textOf(path);
  files_.push_back(File{pathText ? *pathText : std::string(), hasEdges, {}});
  if (!db::textOf(id) || !pathText) usable_ = false;
}

void ImpactGraphBuilder::addDependent(std::size_t position, std::size_t dependent, bool imports,
                                      std::int64_t names) {
  // Out-of-range positions, such as kNoPosition from buildImpactGraph, disable encoding rather
  // than throwing.
  if (position >= files_.size() || dependent >= files_.size()) {
    usable_ = false;
    return;
  }
  files_[position].dependents.emplace_back(static_cast<std::uint32_t>(dependent),
                                           evidenceOf(imports, names));
}

std::optional<std::string> ImpactGraphBuilder::encode() const {
  // The count must stay below the flag bit, because each count word holds a dependent count of at
  // most the file count.
  if (!usable_ || files_.size() >= kHasEdgesBit) return std::nullopt;
  const auto count = static_cast<std::uint32_t>(files_.size());
  // Gives each file its number by path order. For example, paths b, a, c at positions 0, 1, 2 give
  // order [1, 0, 2] and numberOf [1, 0, 2].
  std::vector<std::uint32_t> order(count);  // number to position
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return files_[a].path < files_[b].path; });
  std::vector<std::uint32_t> numberOf(count);  // position to number
  for (std::uint32_t n = 0; n < count; ++n) {
    // One path names one file: a lookup by path must find a single number.
    if (n > 0 && files_[order[n]].path == files_[order[n - 1]].path) return std::nullopt;
    numberOf[order[n]] = n;
  }

  std::string paths, adjacency;
  std::vector<std::uint32_t> blockOffsets, adjacencyOffsets, counts;
  adjacencyOffsets.reserve(count + 1);
  counts.reserve(count);
  std::vector<std::pair<std::uint32_t, std::uint64_t>> dependents;
  const std::string* previous = nullptr;
  for (std::uint32_t n = 0; n < count; ++n) {
    const File& file = files_[order[n]];
    std::size_t shared = 0;
    // Each 16th file starts a block with no shared prefix, so the block's first path decodes on
    // its own, as firstPathOfBlock requires.
    if (n % kPathsPerBlock == 0) {
      blockOffsets.push_back(static_cast<std::uint32_t>(paths.size()));
    } else {
      const auto& before = *previous;
      while (shared < before.size() && shared < file.path.size() &&
             before[shared] == file.path[shared]) {
        ++shared;
      }
    }
    putVarint(paths, shared);
    putVarint(paths, file.path.size() - shared);
    // Appends only the part of the path after the shared prefix.
    paths.append(file.path, shared);
    previous = &file.path;

    adjacencyOffsets.push_back(static_cast<std::uint32_t>(adjacency.size()));
    dependents.clear();
    for (const auto& [position, evidence] : file.dependents) {
      dependents.emplace_back(numberOf[position], evidence);
    }
    // Sorting by number lets each dependent be stored as a difference from the one before. For
    // example, 3, 7, 8 are written as 3, 4, 1.
    std::sort(dependents.begin(), dependents.end());
    std::uint32_t last = 0;
    for (const auto& [number, evidence] : dependents) {
      putVarint(adjacency, number - last);
      putVarint(adjacency, evidence);
      last = number;
    }
    counts.push_back(static_cast<std::uint32_t>(dependents.size()) |
                     (file.hasEdges ? kHasEdgesBit : 0));
  }
  // The closing offset equals the section size, which decode requires.
  adjacencyOffsets.push_back(static_cast<std::uint32_t>(adjacency.size()));
  // The header keeps both section sizes as u32 words.
  if (paths.size() > std::numeric_limits<std::uint32_t>::max() ||
      adjacency.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }

  // Writes the tables and sections in the order decode reads them.
  std::string out(kMagic, sizeof kMagic);
  out.reserve(kHeaderBytes + 4 * (blockOffsets.size() + 2 * count + 1) + paths.size() +
              adjacency.size());
  putWord(out, count);
  putWord(out, static_cast<std::uint32_t>(paths.size()));
  putWord(out, static_cast<std::uint32_t>(adjacency.size()));
  for (auto offset : blockOffsets) putWord(out, offset);
  for (auto offset : adjacencyOffsets) putWord(out, offset);
  for (auto value : counts) putWord(out, value);
  out += paths;
  out += adjacency;
  return out;
}

std::optional<BuiltImpactGraph> buildImpactGraph(const std::string& project,
                                                 db::Connection& connection) {
  // Read again after the walk. A different counter means rows changed mid-read and the graph is
  // dropped.
  const auto before = codeGeneration(project, connection);
  if (!before) return std::nullopt;
  std::vector<std::pair<db::Value, db::Value>> files;
  {
    auto stmt = connection.prepare(kSelectProjectFiles);
    stmt.bindText(1, project);
    while (stmt.step()) files.emplace_back(stmt.column(0), stmt.column(1));
  }
  const ProjectEdges edges(project, connection);
  ImpactGraphBuilder builder;
  // Maps an edge file number to the position of its row. Edge files not among the rows stay
  // kNoPosition, which addDependent rejects.
  std::vector<std::uint32_t> positions(edges.fileCount(), kNoPosition);  // by edge file number
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string* text = db::textOf(files[i].first);
    const auto number = text ? edges.numberOf(*text) : std::nullopt;
    if (number) positions[*number] = static_cast<std::uint32_t>(i);
    // A file has edges exactly when the edges know its id.
    builder.addFile(files[i].first, files[i].second, number.has_value());
  }
  FileDependentsWalk walk(edges);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string* id = db::textOf(files[i].first);
    const std::string* path = db::textOf(files[i].second);
    // A non-text id or path cannot be walked, so the whole build gives nothing.
    if (!id || !path) return std::nullopt;
    for (const auto& dependent : walk.of(*id, *path)) {
      builder.addDependent(i, positions[dependent.file], dependent.imports, dependent.names);
    }
  }
  const auto after = codeGeneration(project, connection);
  if (!after || *after != *before) return std::nullopt;
  auto bytes = builder.encode();
  if (!bytes) return std::nullopt;
  return BuiltImpactGraph{*before, std::move(*bytes)};
}

void storeImpactGraph(const std::string& project, const BuiltImpactGraph& graph,
                      db::Connection& connection) {
  // Only db::Error is caught here; any other exception leaves the function.
  try {
    connection.beginCall();
    connection.run(kStoreGraph,
                   {db::Blob{graph.bytes}, db::text(project), db::Value(graph.generation)});
  } catch (const db::Error&) {
    // The next ingestion stores one; analyses meanwhile read the edges.
  }
}

void keepImpactGraph(const std::string& project, const ImpactGraphBuilder* built,
                     std::optional<std::int64_t> builtAt, db::Connection& connection) {
  try {
    if (built) {
      // A missing builtAt means the rows changed while the run read them. A graph already stored
      // at that counter makes encoding needless.
      if (!builtAt || impactGraphStoredAt(project, *builtAt, connection)) return;
      if (auto bytes = built->encode()) {
        storeImpactGraph(project, BuiltImpactGraph{*builtAt, std::move(*bytes)}, connection);
      }
      return;
    }
    connection.beginCall();
    // A stored graph that matches the current counter is kept as it is.
    if (connection.scalar(kSelectCurrentGraph, {db::text(project)})) return;
    if (auto fresh = buildImpactGraph(project, connection)) {
      storeImpactGraph(project, *fresh, connection);
    }
  } catch (const std::exception&) {
    // As a graph not stored.
  }
}

std::optional<StoredImpactGraph> readImpactGraph(const std::string& project,
                                                 db::Connection& connection) {
  try {
    auto stmt = connection.prepare(kSelectStoredGraph);
    stmt.bindText(1, project);
    if (!stmt.step()) return std::nullopt;
    // A null or mistyped column reads as no graph.
    const auto generation = stmt.columnInteger(0);
    const auto bytes = stmt.columnBlob(1);
    if (!generation || !bytes) return std::nullopt;
    // The blob is copied into a string that the FileGraph owns. The shared pointer lets callers
    // keep the view after this connection's statement ends.
    auto graph = FileGraph::decode(std::string(*bytes));
    if (!graph) return std::nullopt;
    return StoredImpactGraph{*generation, std::move(graph)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool impactGraphStoredAt(const std::string& project, std::int64_t generation,
                         db::Connection& connection) {
  try {
    // Any row means a graph stamped with that generation is stored; the blob is not read.
    return connection.scalar(kSelectStoredGeneration, {db::text(project), db::Value(generation)})
        .has_value();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace nodrel::codeintel
