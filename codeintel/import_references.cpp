#include "codeintel/import_references.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "codeintel/code_generation.h"
#include "codeintel/import_resolution.h"
#include "codeintel/ingestion_run_settings.h"
#include "codeintel/languages.h"
#include "codeintel/reference_target.h"
#include "codeintel/text_numbers.h"
#include "codeintel/used_name_links.h"
#include "db/error.h"
#include "db/json_array.h"
#include "db/row_inserts.h"
#include "db/savepoint.h"

namespace nodrel::codeintel {
namespace {

// Takes its rows several to a statement (db::RowInserts).
constexpr std::string_view kInsertEdgeOrIgnore =
    "INSERT OR IGNORE INTO code_edges (from_symbol, to_symbol, edge_type, file_id)";

// The rows references are derived from, in one pass over the project's edges: each of them
// read alone reads every edge row of the project to find its type. Within a type, rows come in
// the order a query of that type alone gives.
constexpr std::string_view kSelectDerivingEdges =
    R"sql(SELECT ce.edge_type, cf.relative_path, ce.from_symbol, ce.to_symbol, ce.file_id
FROM code_edges ce
JOIN code_files cf ON cf.id = ce.file_id
WHERE cf.project = ? AND ce.edge_type IN ('imports', 'uses', 'declares'))sql";

constexpr std::string_view kSelectFileKeys =
    "SELECT id, relative_path FROM code_files WHERE project = ?";

// References are derived from imports, and from the names a file uses of its own module or
// package, on every run. The project's stored references are
// compared with the derived ones: those no import resolves to any more are deleted, missing
// ones inserted, so an unchanged tree writes nothing and a stale reference never outlives its
// import, whatever keys the table has.
constexpr std::string_view kSelectReferenceEdges =
    R"sql(SELECT ce.id, ce.from_symbol, ce.to_symbol, ce.file_id
FROM code_edges ce
JOIN code_files cf ON cf.id = ce.file_id
WHERE cf.project = ? AND ce.edge_type = 'references')sql";

constexpr std::string_view kDeleteEdge = "DELETE FROM code_edges WHERE id = ?";

// The names each Swift and Kotlin file declares for other files and uses, and a Kotlin file's
// package.
constexpr std::string_view kSelectNameFacts = R"sql(SELECT cf.relative_path, ce.edge_type,
  ce.from_symbol, ce.to_symbol
FROM code_files cf
JOIN code_edges ce ON ce.file_id = cf.id
WHERE cf.project = ? AND cf.language IN ('kotlin', 'swift')
  AND ce.edge_type IN ('declares', 'uses', 'package'))sql";

// What the files of the languages that link used names declare, with the signature that tells
// which declarations other files may name.
constexpr std::string_view kSelectLinkedDeclarations =
    R"sql(SELECT cf.relative_path, cs.name, cs.signature
FROM code_files cf
JOIN code_symbols cs ON cs.file_id = cf.id
WHERE cf.project = ? AND cf.language IN (SELECT value FROM json_each(?)))sql";

struct ReferenceKey {
  std::uint32_t from, to, file;
  friend bool operator==(const ReferenceKey&, const ReferenceKey&) = default;
};
// A set of references kept in one table, open addressed: a large tree derives hundreds of
// thousands, and a set of nodes allocated, chased through memory and freed one each cost more
// than deriving them.
class ReferenceKeySet {
 public:
  // Whether `key` was new.
  bool insert(const ReferenceKey& key) {
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    Slot& slot = slots_[placeOf(key)];
    if (slot.used) return false;
    slot = Slot{key, true};
    ++size_;
    return true;
  }
  bool contains(const ReferenceKey& key) const {
    return !slots_.empty() && slots_[placeOf(key)].used;
  }

 private:
  struct Slot {
    ReferenceKey key{};
    bool used = false;
  };

  static std::size_t hashOf(const ReferenceKey& key) {
    std::uint64_t h = (static_cast<std::uint64_t>(key.from) << 32) ^ key.to;
    h = h * 0x9E3779B97F4A7C15ull ^ key.file;
    return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> 16);
  }
  // The key's slot, or the empty slot where it would go.
  std::size_t placeOf(const ReferenceKey& key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hashOf(key) & mask;
    while (slots_[at].used && !(slots_[at].key == key)) at = (at + 1) & mask;
    return at;
  }

  void grow() {
    std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.used) slots_[placeOf(slot.key)] = slot;
    }
  }

  std::vector<Slot> slots_;  // a power of two, at most three quarters full
  std::size_t size_ = 0;
};

// How many references, in the order of their files, are written by target (see
// deriveReferences).
constexpr std::size_t kRowsSweptByTarget = 16384;

// The place of each number that `rows` hold in `member` among those numbers, in the order of
// their texts, indexed by number: the sorts then compare numbers, not texts.
std::vector<std::uint32_t> rankByText(const TextNumbers& texts,
                                      const std::vector<ReferenceKey>& rows,
                                      std::uint32_t ReferenceKey::*member) {
  std::vector<std::uint32_t> numbers;
  numbers.reserve(rows.size());
  for (const auto& row : rows) numbers.push_back(row.*member);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::sort(numbers.begin(), numbers.end(),
            [&](std::uint32_t a, std::uint32_t b) { return texts.textOf(a) < texts.textOf(b); });
  std::vector<std::uint32_t> rank(texts.size());
  for (std::uint32_t at = 0; at < numbers.size(); ++at) rank[numbers[at]] = at;
  return rank;
}

db::Statement& fresh(db::Statement& stmt) {
  stmt.reset();
  return stmt;
}

struct NameFacts {
  imports::NamesByPath declared, used;
  std::unordered_map<std::string, std::string> packages;
};

NameFacts readNameFacts(const std::string& project, db::Connection& connection) {
  NameFacts facts;
  auto rows = connection.prepare(kSelectNameFacts);
  rows.bindText(1, project);
  while (rows.step()) {
    auto path = rows.columnText(0);
    auto type = rows.columnText(1);
    auto source = rows.columnText(2);
    auto target = rows.columnText(3);
    if (!path || !type || !source || !target) continue;
    if (*type == kDeclaresEdgeType || *type == kUsesEdgeType) {
      auto& names = *type == kDeclaresEdgeType ? facts.declared[std::string(*path)]
                                               : facts.used[std::string(*path)];
      for (auto name : usedNamesOf(*source)) names.emplace(name);
    } else if (target->starts_with(kPackagePrefix)) {
      facts.packages[std::string(*path)] = target->substr(kPackagePrefix.size());
    }
  }
  return facts;
}

// What the project's references should be, derived from one snapshot of its rows, against
// those it holds: the rows to add and the ids of the rows to remove.
struct Derivation {
  std::int64_t attempts = 0;  // references derived, each counted as one insertion attempted
  std::optional<std::int64_t> generation;  // the project's counter in the snapshot
  TextNumbers texts;                       // importers, name lists, file ids
  TextNumbers targets;                     // "file:<id>"
  std::vector<ReferenceKey> inserts;       // in the order of the file id
  std::vector<std::int64_t> stale;         // ascending
};

// Reads the rows that references are derived from, and the references stored, in the caller's
// transaction, and derives what has to change.
Derivation deriveReferences(const std::string& project, db::Connection& connection) {
  Derivation derived;
  derived.generation = codeGeneration(project, connection);
  auto edgesStmt = connection.prepare(kSelectDerivingEdges);
  auto filesStmt = connection.prepare(kSelectFileKeys);

  struct ImportEdge {
    std::string from, to, fileID;
  };
  std::vector<ImportEdge> imports;
  // The names each file uses, with its path (the source of its one "uses" edge), and the names
  // it declares for others (kept in its one "declares" edge).
  std::vector<FileUses> uses;
  std::vector<std::string> idOfUser;  // by place in `uses`
  std::vector<FileUses> declaresEdges;
  edgesStmt.bindText(1, project);
  while (edgesStmt.step()) {
    auto type = edgesStmt.columnText(0);
    if (!type) continue;
    if (*type == "imports") {
      auto from = edgesStmt.columnText(2);
      auto to = edgesStmt.columnText(3);
      auto id = edgesStmt.columnText(4);
      if (from && to && id) {
        imports.push_back({std::string(*from), std::string(*to), std::string(*id)});
      }
      continue;
    }
    auto path = edgesStmt.columnText(1);
    auto names = edgesStmt.columnText(2);
    if (!path || !names) continue;
    if (*type == kDeclaresEdgeType) {
      declaresEdges.push_back({std::string(*path), std::string(*names)});
    } else if (auto fileID = edgesStmt.columnText(4); fileID && *type == kUsesEdgeType) {
      uses.push_back({std::string(*path), std::string(*names)});
      idOfUser.emplace_back(*fileID);
    }
  }

  std::unordered_map<std::string, std::string> fileByPath;
  std::vector<std::string> paths;
  filesStmt.bindText(1, project);
  while (filesStmt.step()) {
    auto idValue = filesStmt.column(0);
    auto pathValue = filesStmt.column(1);
    auto id = db::textOf(idValue);
    auto path = db::textOf(pathValue);
    if (!id || !path) continue;
    fileByPath[*path] = *id;
    paths.push_back(*path);
  }
  auto facts = readNameFacts(project, connection);
  const auto sharedNames = facts.declared;
  const auto usedNames = facts.used;
  ImportResolver resolver(project, paths, std::move(facts.declared), std::move(facts.used),
                          std::move(facts.packages));

  std::vector<std::string> linkingLanguages;
  for (const auto& language : languages()) {
    if (language.linksUsedNames) linkingLanguages.emplace_back(language.name);
  }
  std::vector<StoredDeclaration> declarations;
  if (!linkingLanguages.empty()) {
    // Only a name some file uses can link a file to its declarer: a large tree declares
    // hundreds of thousands of names that no other file names (methods, unexported helpers,
    // generated tables), and those are not kept.
    TextNumbers usedAnywhere;
    for (const auto& file : uses) {
      for (auto name : usedNamesOf(file.names)) {
        const auto dot = name.rfind('.');
        usedAnywhere.add(dot == std::string_view::npos ? name : name.substr(dot + 1));
      }
    }
    auto declared = connection.prepare(kSelectLinkedDeclarations);
    declared.bindText(1, project).bindText(2, db::sqlJsonArray(linkingLanguages));
    while (declared.step()) {
      auto path = declared.columnText(0);
      auto name = declared.columnText(1);
      auto signature = declared.columnText(2);
      if (!path || !name || !usedAnywhere.find(*name)) continue;
      declarations.push_back({std::string(*path), std::string(*name),
                              signature ? std::string(*signature) : std::string()});
    }
    // Names declared without a symbol of their own (Go's variables and constants).
    for (const auto& file : declaresEdges) {
      const auto* language = languageOfPath(file.path);
      if (!language || !language->linksUsedNames) continue;
      for (auto name : usedNamesOf(file.names)) {
        if (!usedAnywhere.find(name)) continue;
        declarations.push_back({file.path, std::string(name), std::string()});
      }
    }
  }

  // A reference is keyed by numbers for its importer, target and file: a large tree derives
  // hundreds of thousands, and keys of their text would cost more than the resolution.
  auto& targets = derived.targets;
  std::unordered_map<std::string_view, std::uint32_t> targetOfPath;  // keys view fileByPath's
  targetOfPath.reserve(fileByPath.size());
  for (const auto& [path, id] : fileByPath) {
    targetOfPath.emplace(path, targets.add(fileReferenceTarget(id)));
  }
  auto& texts = derived.texts;

  // Each attempted insertion counts, whether it adds a row or finds it already there.
  std::int64_t& count = derived.attempts;
  ReferenceKeySet wanted;
  std::vector<ReferenceKey> references;  // in the order they were derived
  auto want = [&](const ReferenceKey& reference) {
    if (wanted.insert(reference)) references.push_back(reference);
  };
  for (const auto& link : linkUsedNames(uses, declarations, resolver)) {
    auto target = targetOfPath.find(link.target);
    if (target == targetOfPath.end()) continue;
    ++count;
    // The reference keeps the names through which the file uses its target.
    want({texts.add(link.names), target->second, texts.add(idOfUser[link.user])});
  }
  // Swift and Kotlin: the files an import names, and those of the user's own module or package,
  // that declare names it uses; a reference keeps those names, as a linked one does.
  auto referTo = [&](const std::string& user, const std::string& fileID,
                     const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    const std::uint32_t file = texts.add(fileID);
    const auto used = usedNames.find(user);
    for (const auto& path : paths) {
      auto target = fileByPath.find(path);
      if (target == fileByPath.end() || target->second == fileID) continue;
      std::vector<std::string> through;
      if (auto shared = sharedNames.find(path);
          used != usedNames.end() && shared != sharedNames.end()) {
        for (const auto& name : shared->second) {
          if (used->second.contains(name)) through.push_back(name);
        }
      }
      std::sort(through.begin(), through.end());
      ++count;
      want({through.empty() ? texts.add(user) : texts.add(usedNamesText(through)),
            targetOfPath.at(path), file});
    }
  };
  for (const auto& edge : imports) {
    // Where used names are linked, an import that nothing of the file uses references nothing.
    if (const auto* language = languageOfPath(edge.from); language && language->linksUsedNames) {
      continue;
    }
    referTo(edge.from, edge.fileID, resolver.resolve(edge.from, edge.to));
  }
  for (const auto& [path, id] : fileByPath) referTo(path, id, resolver.usedWithoutImport(path));

  auto& stale = derived.stale;
  ReferenceKeySet stored;
  auto existing = connection.prepare(kSelectReferenceEdges);
  existing.bindText(1, project);
  while (existing.step()) {
    auto id = db::integerOf(existing.column(0));
    if (!id) continue;
    auto from = existing.column(1);
    auto to = existing.column(2);
    auto fileID = existing.column(3);
    auto f = db::textOf(from);
    auto t = db::textOf(to);
    auto i = db::textOf(fileID);
    std::optional<ReferenceKey> key;
    if (f && t && i) {
      auto fi = texts.find(*f), ti = targets.find(*t), ii = texts.find(*i);
      if (fi && ti && ii) key = ReferenceKey{*fi, *ti, *ii};
    }
    if (!key || !wanted.contains(*key) || !stored.insert(*key)) stale.push_back(*id);
  }
  for (const auto& reference : references) {
    if (!stored.contains(reference)) derived.inserts.push_back(reference);
  }
  // Rows go in in the order of the file that wrote them: the index by file then takes a batch's
  // rows at one advancing place, not at random pages.
  const auto fileRank = rankByText(texts, derived.inserts, &ReferenceKey::file);
  std::stable_sort(derived.inserts.begin(), derived.inserts.end(),
                   [&](const ReferenceKey& a, const ReferenceKey& b) {
                     return fileRank[a.file] < fileRank[b.file];
                   });
  // The index by target takes them at random places all the same, and on a large tree it
  // outgrows the processor's caches: each row's descent then waits on memory at every level.
  // Within runs of kRowsSweptByTarget rows they go by target, so that each run sweeps that
  // index once, while the index by file still takes a run within a narrow stretch of files.
  // The sort is stable and the runs keep the order of the files, so the references to any one
  // file come in the order of the files that make them, as before; only a file's own
  // references, which nothing reads in order, are ordered by target.
  const auto targetRank = rankByText(derived.targets, derived.inserts, &ReferenceKey::to);
  for (std::size_t begin = 0; begin < derived.inserts.size(); begin += kRowsSweptByTarget) {
    const std::size_t end = std::min(derived.inserts.size(), begin + kRowsSweptByTarget);
    std::stable_sort(derived.inserts.begin() + static_cast<std::ptrdiff_t>(begin),
                     derived.inserts.begin() + static_cast<std::ptrdiff_t>(end),
                     [&](const ReferenceKey& a, const ReferenceKey& b) {
                       return targetRank[a.to] < targetRank[b.to];
                     });
  }
  std::sort(stale.begin(), stale.end());
  return derived;
}

// A read transaction: another writer keeps its lock while the rows are read.
class ReadTransaction {
 public:
  explicit ReadTransaction(db::Connection& connection) : connection_(connection) {
    connection_.exec("BEGIN DEFERRED;");
  }
  ~ReadTransaction() {
    try {
      connection_.exec("COMMIT;");
    } catch (...) {
      // A reader's transaction has nothing to keep; ending the connection's use ends it.
    }
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  db::Connection& connection_;
};

// Writes what `derived` says in short transactions, as the files are written, each raising the
// project's counter. Returns nothing, having written only whole batches, when another writer
// changed the project's code rows since the snapshot: what was derived may then be stale.
std::optional<ReferenceLinks> writeReferences(const std::string& project, Derivation& derived,
                                              db::Connection& connection) {
  // Inside the caller's transaction nothing else writes, and no pause lets anyone in.
  const bool whole = connection.inTransaction();
  std::optional<std::int64_t> expected = derived.generation;
  std::int64_t inserted = 0;
  std::size_t nextStale = 0, nextInsert = 0;
  std::optional<db::Statement> remove;
  std::optional<db::RowInserts> insert;
  // A refused reference loses only that reference: its statement's rows go again one by one.
  auto written = [&](auto write) {
    try {
      return write();
    } catch (const db::Error& error) {
      if (error.isBusyOrLocked()) throw;
    }
    return insert->flushEach([](const db::Error& error) {
      if (error.isBusyOrLocked()) throw error;
    });
  };
  while (nextStale < derived.stale.size() || nextInsert < derived.inserts.size()) {
    connection.beginCall();
    db::Savepoint batch(connection, "link_imports");
    if (expected && codeGeneration(project, connection) != expected) return std::nullopt;
    if (!remove) remove.emplace(connection.prepare(kDeleteEdge));
    if (!insert) insert.emplace(connection, std::string(kInsertEdgeOrIgnore), 4);
    BatchClock clock(connection);
    for (std::size_t rows = 1;; ++rows) {
      if (nextStale < derived.stale.size()) {
        fresh(*remove).bindInt(1, derived.stale[nextStale++]).run();
      } else if (nextInsert < derived.inserts.size()) {
        const auto& reference = derived.inserts[nextInsert++];
        inserted += written([&] {
          return insert->add(std::string(derived.texts.textOf(reference.from)),
                             std::string(derived.targets.textOf(reference.to)),
                             std::string("references"),
                             std::string(derived.texts.textOf(reference.file)));
        });
      } else {
        break;
      }
      if (rows % 256 == 0 && clock.due()) {
        break;
      }
    }
    inserted += written([&] { return insert->flush(); });
    // A database made before the counters were kept has no figures or graphs to invalidate.
    if (expected) {
      bumpCodeGeneration(project, connection);
      expected = codeGeneration(project, connection);
    }
    batch.commit();
    if (!whole) std::this_thread::sleep_for(kPauseForWaitingWriters);
  }
  return ReferenceLinks{derived.attempts, inserted, expected};
}
}  // namespace

ReferenceLinks linkImportReferences(const std::string& project, db::Connection& connection) {
  // The rows are read in one snapshot and the references derived from them written in short
  // transactions, so that other writers wait for a batch at most. A write that finds the
  // project changed since the snapshot derives again; past a few such rounds the rows are read
  // and written under one write lock, as nothing can change between the two then.
  constexpr int kSnapshotRounds = 3;
  for (int round = 0; round < kSnapshotRounds; ++round) {
    std::optional<Derivation> derived;
    {
      ReadTransaction snapshot(connection);
      derived = deriveReferences(project, connection);
    }
    if (auto links = writeReferences(project, *derived, connection)) return *links;
  }
  db::Savepoint whole(connection, "link_imports");
  auto derived = deriveReferences(project, connection);
  auto links = writeReferences(project, derived, connection);
  whole.commit();
  return links ? *links : ReferenceLinks{derived.attempts, 0, derived.generation};
}

}  // namespace nodrel::codeintel
