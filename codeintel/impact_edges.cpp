#include "codeintel/impact_edges.h"

#include <algorithm>
#include <limits>
#include <map>

#include "codeintel/reference_target.h"
#include "db/json_array.h"

namespace nodrel::codeintel {
namespace {

// The names that some files declare and some edge points at, read for the files that one
// analysis reaches; a name that no edge points at makes no dependent and counts no edge, and
// most names are such names.
constexpr std::string_view kSelectTargetNamesOfFiles = R"sql(SELECT cs.file_id, cs.name
FROM json_each(?) f
CROSS JOIN code_symbols cs ON cs.file_id = f.value
WHERE EXISTS (SELECT 1 FROM code_edges ce WHERE ce.to_symbol = cs.name))sql";

// The project's edges that point at some targets, one row per edge, with the path of the file
// each belongs to, since every dependent is such a file.
constexpr std::string_view kSelectEdgesToTargets =
    R"sql(SELECT t.value, ce.file_id, cf.relative_path, ce.from_symbol
FROM json_each(?) t
CROSS JOIN code_edges ce ON ce.to_symbol = t.value
CROSS JOIN code_files cf ON cf.id = ce.file_id
WHERE cf.project = ?)sql";

// The declarations of names that some edge points at: the only names that make a file a
// dependency or count towards its inbound edges.
constexpr std::string_view kSelectDeclarationsOfNames = R"sql(SELECT cs.file_id, cs.name
FROM json_each(?) n
CROSS JOIN code_symbols cs ON cs.name = n.value)sql";

// Every edge, by target, for an analysis that reaches much of the project: scanning the edges
// in table order is then cheaper than reaching them by index, and keeping those of the
// project's files (read first, with the paths every dependent needs) is cheaper than joining
// each edge to its file, which took half the time of the scan on Go's standard library.
constexpr std::string_view kSelectEveryEdge = R"sql(SELECT to_symbol, file_id, from_symbol
FROM code_edges NOT INDEXED)sql";

constexpr std::string_view kSelectProjectFiles = R"sql(SELECT id, relative_path FROM code_files
WHERE project = ?)sql";

constexpr std::string_view kCountProjectFiles = R"sql(SELECT COUNT(*) FROM code_files
WHERE project = ?)sql";

std::string jsonArray(const Ids& values) { return db::sqlJsonArray(values); }

// How many entries an edge to `target` from `source` adds to the files referencing it: a
// reference derived from used names counts each name, so that a dependent ranks by the names it
// uses; any other edge counts once.
std::size_t entriesOf(std::string_view target, std::optional<std::string_view> source) {
  if (!source || !target.starts_with(kFileReferencePrefix)) return 1;
  return static_cast<std::size_t>(std::max<std::int64_t>(1, usedNamesCount(*source)));
}

// The dependents of a frontier. `referencing(f)`: the files (by number, one per edge) that
// reference frontier file f; `declared(f)`: the names f declares, each once; `usingName(n)`:
// the files of the edges to name n, one per edge; `idOf` and `scopeOf` by file number.
template <class Name, class Referencing, class Declared, class UsingName, class IdOf, class ScopeOf>
std::vector<Dependent> collectDependents(const Ids& frontier,
                                         const std::vector<std::optional<std::string>>& scopes,
                                         Referencing referencing, Declared declared,
                                         UsingName usingName, IdOf idOf, ScopeOf scopeOf) {
  constexpr std::size_t kFrontierFile = std::numeric_limits<std::size_t>::max();
  const std::unordered_set<std::string_view> excluded(frontier.begin(), frontier.end());
  std::vector<Dependent> found;
  std::unordered_map<std::uint32_t, std::size_t> slots;  // file number to its place in `found`
  auto entry = [&](std::uint32_t file) -> Dependent* {
    auto [slot, added] = slots.try_emplace(file, found.size());
    if (added) {
      const std::string_view id = idOf(file);
      if (excluded.contains(id)) {
        slot->second = kFrontierFile;
      } else {
        found.push_back(Dependent{std::string(id)});
      }
    }
    return slot->second == kFrontierFile ? nullptr : &found[slot->second];
  };
  // Frontier positions each file references, ascending.
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> references;
  for (std::uint32_t f = 0; f < frontier.size(); ++f) {
    for (auto file : referencing(f)) {
      if (auto* dependent = entry(file)) {
        dependent->imports = true;
        ++dependent->names;
        auto& referenced = references[file];
        if (referenced.empty() || referenced.back() != f) referenced.push_back(f);
      }
    }
  }
  // Each name's edges are walked once, however many frontier files declare it.
  std::map<Name, std::vector<std::uint32_t>> declarers;
  for (std::uint32_t f = 0; f < frontier.size(); ++f) {
    for (const auto& name : declared(f)) declarers[name].push_back(f);
  }
  for (const auto& [name, files] : declarers) {
    std::unordered_set<std::string_view> visibleScopes;
    for (auto f : files) {
      if (scopes[f]) visibleScopes.insert(*scopes[f]);
    }
    for (auto file : usingName(name)) {
      bool visible = false;
      if (auto it = references.find(file); it != references.end()) {
        for (auto f : it->second) {
          if (std::binary_search(files.begin(), files.end(), f)) {
            visible = true;
            break;
          }
        }
      }
      if (!visible && !visibleScopes.empty()) {
        const auto& scope = scopeOf(file);
        visible = scope && visibleScopes.contains(*scope);
      }
      if (!visible) continue;
      if (auto* dependent = entry(file)) ++dependent->names;
    }
  }
  return found;
}

}  // namespace

ProjectEdges::ProjectEdges(const std::string& project, db::Connection& connection) {
  TextNumbers projectIDs;
  std::vector<std::optional<std::string>> projectPaths;  // by number in projectIDs
  {
    auto files = connection.prepare(kSelectProjectFiles);
    files.bindText(1, project);
    while (files.step()) {
      auto id = files.columnText(0);
      if (!id || projectIDs.add(*id) < projectPaths.size()) continue;
      auto path = files.columnText(1);
      projectPaths.push_back(path ? std::optional<std::string>(*path) : std::nullopt);
    }
  }
  auto stmt = connection.prepare(kSelectEveryEdge);
  constexpr auto kNoFile = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t file = kNoFile;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // target, file
  while (stmt.step()) {
    auto fileText = stmt.columnText(1);
    if (!fileText) continue;
    auto targetText = stmt.columnText(0);
    if (!targetText) {
      // Counted with the project's edges, but it points at nothing a file could declare.
      if (projectIDs.find(*fileText)) ++edgeCount_;
      continue;
    }
    // A file's edges are mostly stored together, so the last file is the likeliest.
    if (file == kNoFile || files_.textOf(file) != *fileText) {
      auto projectFile = projectIDs.find(*fileText);
      if (!projectFile) {
        file = kNoFile;
        continue;
      }
      const auto& path = projectPaths[*projectFile];
      file = fileNumber(*fileText, path ? std::optional<std::string_view>(*path) : std::nullopt);
    }
    ++edgeCount_;
    const std::uint32_t target = targets_.add(*targetText);
    // Only a file reference reads its source: the lists of other edges can be long.
    const std::size_t count = targetText->starts_with(kFileReferencePrefix)
                                  ? entriesOf(*targetText, stmt.columnText(2))
                                  : 1;
    for (std::size_t n = 0; n < count; ++n) entries.emplace_back(target, file);
  }
  // Each target's entries in the order of the edges: counted, then placed.
  targetStarts_.assign(targets_.size() + 1, 0);
  for (const auto& entry : entries) ++targetStarts_[entry.first + 1];
  for (std::size_t t = 0; t < targets_.size(); ++t) targetStarts_[t + 1] += targetStarts_[t];
  targetFiles_.resize(entries.size());
  {
    std::vector<std::size_t> next(targetStarts_.begin(), targetStarts_.end() - 1);
    for (const auto& entry : entries) targetFiles_[next[entry.first]++] = entry.second;
  }
  entries = {};
  if (targets_.empty()) return;
  Ids targets;
  targets.reserve(targets_.size());
  for (std::uint32_t target = 0; target < targets_.size(); ++target) {
    targets.emplace_back(targets_.textOf(target));
  }
  // In order, the names are looked up along the index rather than all over it; the numbers
  // each file declares are sorted below whatever the order of the rows.
  std::sort(targets.begin(), targets.end());
  auto declarations = connection.prepare(kSelectDeclarationsOfNames);
  declarations.bindText(1, jsonArray(targets));
  while (declarations.step()) {
    auto fileText = declarations.columnText(0);
    auto nameText = declarations.columnText(1);
    if (!fileText || !nameText) continue;
    auto target = targets_.find(*nameText);
    if (!target) continue;
    auto declared = declaredTargets_.find(*fileText);
    if (declared == declaredTargets_.end()) {
      declared = declaredTargets_.try_emplace(std::string(*fileText)).first;
    }
    declared->second.push_back(*target);
  }
  for (auto& [name, numbers] : declaredTargets_) {
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  }
}

EdgeGraph::EdgeGraph(const std::string& project, db::Connection& connection,
                     std::shared_ptr<EdgeReads> kept)
    : project_(project),
      db_(connection),
      selectNames_(connection.prepare(kSelectTargetNamesOfFiles)),
      selectEdgesTo_(connection.prepare(kSelectEdgesToTargets)),
      reads_(kept ? std::move(kept) : std::make_shared<EdgeReads>()) {}

void EdgeGraph::readWhole() {
  auto whole = std::make_shared<const ProjectEdges>(project_, db_);
  const auto projectFiles = reads_->projectFiles;
  *reads_ = EdgeReads{};
  reads_->projectFiles = projectFiles;
  reads_->whole = std::move(whole);
}

std::uint32_t EdgeGraph::fileIndex(const std::string& id, const db::Value& path) {
  auto& reads = *reads_;
  auto [slot, added] =
      reads.fileIndex.try_emplace(id, static_cast<std::uint32_t>(reads.files.size()));
  if (added) {
    reads.files.push_back(id);
    auto text = db::textOf(path);
    reads.paths.push_back(text ? std::optional<std::string>(*text) : std::nullopt);
    reads.scopes.push_back(text ? implicitScopeOf(*text) : std::nullopt);
  }
  return slot->second;
}

void EdgeGraph::readNames(const Ids& files) {
  auto& names = reads_->names;
  Ids missing;
  for (const auto& id : files) {
    if (names.try_emplace(id).second) missing.push_back(id);
  }
  if (missing.empty()) return;
  auto& stmt = selectNames_;
  stmt.reset();
  stmt.bindText(1, jsonArray(missing));
  while (stmt.step()) {
    auto fileValue = stmt.column(0);
    auto nameValue = stmt.column(1);
    auto file = db::textOf(fileValue);
    auto name = db::textOf(nameValue);
    if (!file || !name) continue;
    if (auto it = names.find(*file); it != names.end()) it->second.push_back(*name);
  }
  for (const auto& id : missing) {
    auto& declared = names.at(id);
    std::sort(declared.begin(), declared.end());
    declared.erase(std::unique(declared.begin(), declared.end()), declared.end());
  }
}

void EdgeGraph::readEdgesTo(const Ids& targets) {
  auto& edgesTo = reads_->edgesTo;
  Ids missing;
  for (const auto& target : targets) {
    if (edgesTo.try_emplace(target).second) missing.push_back(target);
  }
  if (missing.empty()) return;
  auto& stmt = selectEdgesTo_;
  stmt.reset();
  stmt.bindText(1, jsonArray(missing)).bindText(2, project_);
  while (stmt.step()) {
    auto targetValue = stmt.column(0);
    auto fileValue = stmt.column(1);
    auto target = db::textOf(targetValue);
    auto file = db::textOf(fileValue);
    if (!target || !file) continue;
    auto it = edgesTo.find(*target);
    if (it != edgesTo.end()) {
      it->second.insert(it->second.end(), entriesOf(*target, stmt.columnText(3)),
                        fileIndex(*file, stmt.column(2)));
    }
  }
}

std::size_t EdgeGraph::projectFileCount() {
  auto& projectFiles = reads_->projectFiles;
  if (!projectFiles) {
    auto stmt = db_.prepare(kCountProjectFiles);
    stmt.bindText(1, project_);
    const std::int64_t count = stmt.step() ? db::integerOf(stmt.column(0)).value_or(0) : 0;
    projectFiles = static_cast<std::size_t>(std::max<std::int64_t>(count, 0));
  }
  return *projectFiles;
}

std::vector<std::int64_t> EdgeGraph::inboundDependents(const Ids& files) {
  if (!reads_->whole) {
    std::size_t unread = 0;
    for (const auto& file : files) unread += reads_->names.contains(file) ? 0 : 1;
    if (unread * kWalkedShareOfDependents >= projectFileCount()) readWhole();
  }
  std::vector<std::int64_t> counts;
  counts.reserve(files.size());
  if (reads_->whole) {
    for (const auto& file : files) counts.push_back(reads_->whole->inboundDependents(file));
    return counts;
  }
  // One read for all of them; each file's own count is then answered from memory.
  if (files.size() > 1) dependentsOf(files, {});
  for (const auto& file : files) {
    counts.push_back(static_cast<std::int64_t>(dependentsOf({file}, {}).size()));
  }
  return counts;
}

}  // namespace nodrel::codeintel

namespace nodrel::codeintel {

std::vector<Dependent> ProjectEdges::dependentsOf(const Ids& frontier,
                                                  const PathsByID& paths) const {
  std::vector<std::optional<std::string>> scopes;
  for (const auto& id : frontier) {
    if (auto number = files_.find(id)) {
      scopes.push_back(scopes_[*number]);
    } else if (auto path = paths.find(id); path != paths.end()) {
      scopes.push_back(implicitScopeOf(path->second));
    } else {
      scopes.push_back(std::nullopt);
    }
  }
  static const std::vector<std::uint32_t> kNoTargets;
  return collectDependents<std::uint32_t>(
      frontier, scopes, [&](std::uint32_t f) { return referencing(frontier[f]); },
      [&](std::uint32_t f) -> const std::vector<std::uint32_t>& {
        auto it = declaredTargets_.find(frontier[f]);
        return it == declaredTargets_.end() ? kNoTargets : it->second;
      },
      [&](std::uint32_t name) { return filesByTarget(name); },
      [&](std::uint32_t file) { return files_.textOf(file); },
      [&](std::uint32_t file) -> const std::optional<std::string>& { return scopes_[file]; });
}

std::span<const std::uint32_t> ProjectEdges::referencing(std::string_view id) const {
  auto target = targets_.find(fileReferenceTarget(id));
  return target ? filesByTarget(*target) : std::span<const std::uint32_t>();
}

std::vector<Dependent> EdgeGraph::dependentsOf(const Ids& frontier, const PathsByID& paths) {
  if (!reads_->whole && frontier.size() * kWalkedShareOfFrontier >= projectFileCount()) {
    readWhole();
  }
  if (reads_->whole) return reads_->whole->dependentsOf(frontier, paths);
  readNames(frontier);
  const auto& reads = *reads_;
  Ids targets;
  for (std::size_t f = 0; f < frontier.size(); ++f) {
    for (const auto& name : reads.names.at(frontier[f])) targets.push_back(name);
    targets.push_back(fileReferenceTarget(frontier[f]));
  }
  readEdgesTo(targets);
  std::vector<std::optional<std::string>> scopes;
  for (const auto& id : frontier) {
    if (auto it = reads.fileIndex.find(id); it != reads.fileIndex.end()) {
      scopes.push_back(reads.scopes[it->second]);
    } else if (auto path = paths.find(id); path != paths.end()) {
      scopes.push_back(implicitScopeOf(path->second));
    } else {
      scopes.push_back(std::nullopt);
    }
  }
  return collectDependents<std::string>(
      frontier, scopes,
      [&](std::uint32_t f) -> const std::vector<std::uint32_t>& {
        return reads.edgesTo.at(fileReferenceTarget(frontier[f]));
      },
      [&](std::uint32_t f) -> const std::vector<std::string>& {
        return reads.names.at(frontier[f]);
      },
      [&](const std::string& name) -> const std::vector<std::uint32_t>& {
        return reads.edgesTo.at(name);
      },
      [&](std::uint32_t file) -> const std::string& { return reads.files[file]; },
      [&](std::uint32_t file) -> const std::optional<std::string>& { return reads.scopes[file]; });
}

}  // namespace nodrel::codeintel
