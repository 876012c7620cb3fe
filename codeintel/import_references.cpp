#include "codeintel/import_references.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "codeintel/code_generation.h"
#include "codeintel/import_resolution.h"
#include "codeintel/languages.h"
#include "codeintel/reference_target.h"
#include "codeintel/used_name_links.h"
#include "db/error.h"
#include "db/json_array.h"
#include "db/savepoint.h"

namespace nodrel::codeintel {
namespace {

constexpr std::string_view kInsertEdgeOrIgnore =
    R"sql(INSERT OR IGNORE INTO code_edges (from_symbol, to_symbol, edge_type, file_id)
VALUES (?, ?, ?, ?))sql";

constexpr std::string_view kSelectImportEdges =
    R"sql(SELECT ce.from_symbol, ce.to_symbol, ce.file_id
FROM code_edges ce
JOIN code_files cf ON cf.id = ce.file_id
WHERE cf.project = ? AND ce.edge_type = ?)sql";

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

// The names each file uses, with its path: the source of its one "uses" edge; bound to
// "declares", the names it keeps in its one "declares" edge.
constexpr std::string_view kSelectUsedNames =
    R"sql(SELECT cf.relative_path, ce.from_symbol, ce.file_id
FROM code_edges ce
JOIN code_files cf ON cf.id = ce.file_id
WHERE cf.project = ? AND ce.edge_type = ?)sql";

// What the files of the languages that link used names declare, with the signature that tells
// which declarations other files may name.
constexpr std::string_view kSelectLinkedDeclarations =
    R"sql(SELECT cf.relative_path, cs.name, cs.signature
FROM code_files cf
JOIN code_symbols cs ON cs.file_id = cf.id
WHERE cf.project = ? AND cf.language IN (SELECT value FROM json_each(?)))sql";

constexpr std::string_view kSelectLastEdgeID = "SELECT max(id) FROM code_edges";

// The non-unique indexes of the edges table, with the statements that made them.
constexpr std::string_view kSelectPlainEdgeIndexes =
    R"sql(SELECT name, sql FROM sqlite_master
WHERE type = 'index' AND tbl_name = 'code_edges' AND sql IS NOT NULL
  AND name NOT IN (SELECT name FROM pragma_index_list('code_edges') WHERE "unique" = 1))sql";

constexpr std::string_view kDropIndex = "DROP INDEX ";

std::string quotedIdentifier(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    quoted.push_back(c);
    if (c == '"') quoted.push_back('"');
  }
  quoted.push_back('"');
  return quoted;
}

struct ReferenceKey {
  std::uint32_t from, to, file;
  friend bool operator==(const ReferenceKey&, const ReferenceKey&) = default;
};
struct ReferenceKeyHash {
  std::size_t operator()(const ReferenceKey& key) const noexcept {
    std::uint64_t h = (static_cast<std::uint64_t>(key.from) << 32) ^ key.to;
    h = h * 0x9E3779B97F4A7C15ull ^ key.file;
    return static_cast<std::size_t>(h * 0x9E3779B97F4A7C15ull);
  }
};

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

// A tree's first run adds tens of thousands of references at once, each landing at a random
// place of the target index, and with more index pages than the cache holds every insert
// rereads and rewrites a spilled page; a store that kept a reference for each file of every
// imported Go package deletes as many on its first run over a changed tree. Sorting the rows
// into fresh indexes is cheaper then, so the plain indexes are dropped for the changes and
// made again from their own definitions in the same transaction: readers never see the table
// without them. The unique index stays, since it is what makes an insertion of an existing link
// a no-op.
std::vector<std::string> setAsideEdgeIndexes(std::size_t changes, db::Connection& connection) {
  constexpr std::size_t kBulkChanges = 20000;
  if (changes < kBulkChanges) return {};
  auto last = connection.scalar(kSelectLastEdgeID);
  const auto rows = last ? db::integerOf(*last) : std::nullopt;
  // Rebuilding sorts every row of the table; that pays only when most of them change.
  if (rows && static_cast<std::size_t>(*rows) > 2 * changes) return {};
  std::vector<std::pair<std::string, std::string>> indexes;
  auto list = connection.prepare(kSelectPlainEdgeIndexes);
  while (list.step()) {
    auto nameValue = list.column(0);
    auto sqlValue = list.column(1);
    auto name = db::textOf(nameValue);
    auto sql = db::textOf(sqlValue);
    if (name && sql) indexes.emplace_back(*name, *sql);
  }
  std::vector<std::string> definitions;
  for (auto& [name, sql] : indexes) {
    connection.exec(std::string(kDropIndex) + quotedIdentifier(name) + ";");
    definitions.push_back(std::move(sql));
  }
  return definitions;
}

}  // namespace

ReferenceLinks linkImportReferences(const std::string& project, db::Connection& connection) {
  // The imports are read, and the references derived from them written, under one write lock:
  // another run of the project that rewrites a file between the two takes that file's
  // references with it, and references derived before would be counted as whole.
  db::Savepoint savepoint(connection, "link_imports");
  auto importsStmt = connection.prepare(kSelectImportEdges);
  auto filesStmt = connection.prepare(kSelectFileKeys);

  struct ImportEdge {
    std::string from, to, fileID;
  };
  std::vector<ImportEdge> imports;
  importsStmt.bindText(1, project).bindText(2, "imports");
  while (importsStmt.step()) {
    auto from = importsStmt.column(0);
    auto to = importsStmt.column(1);
    auto fileID = importsStmt.column(2);
    auto f = db::textOf(from);
    auto t = db::textOf(to);
    auto id = db::textOf(fileID);
    if (f && t && id) imports.push_back({*f, *t, *id});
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
  std::vector<FileUses> uses;
  std::unordered_map<std::string, std::string> idOfUser;
  std::vector<StoredDeclaration> declarations;
  if (!linkingLanguages.empty()) {
    auto usesStmt = connection.prepare(kSelectUsedNames);
    usesStmt.bindText(1, project).bindText(2, kUsesEdgeType);
    while (usesStmt.step()) {
      auto path = usesStmt.columnText(0);
      auto names = usesStmt.columnText(1);
      auto fileID = usesStmt.columnText(2);
      if (!path || !names || !fileID) continue;
      FileUses file{std::string(*path), std::string(*names)};
      idOfUser.emplace(file.path, *fileID);
      uses.push_back(std::move(file));
    }
    auto declared = connection.prepare(kSelectLinkedDeclarations);
    declared.bindText(1, project).bindText(2, db::sqlJsonArray(linkingLanguages));
    while (declared.step()) {
      auto path = declared.columnText(0);
      auto name = declared.columnText(1);
      auto signature = declared.columnText(2);
      if (!path || !name) continue;
      declarations.push_back({std::string(*path), std::string(*name),
                              signature ? std::string(*signature) : std::string()});
    }
    // Names declared without a symbol of their own (Go's variables and constants). A generated
    // file declares thousands that no file uses: only the names some file uses are kept.
    std::unordered_set<std::string_view> usedAnywhere;
    for (const auto& file : uses) {
      for (auto name : usedNamesOf(file.names)) {
        const auto dot = name.rfind('.');
        usedAnywhere.insert(dot == std::string_view::npos ? name : name.substr(dot + 1));
      }
    }
    auto shared = connection.prepare(kSelectUsedNames);
    shared.bindText(1, project).bindText(2, kDeclaresEdgeType);
    while (shared.step()) {
      auto path = shared.columnText(0);
      auto names = shared.columnText(1);
      if (!path || !names) continue;
      const auto* language = languageOfPath(*path);
      if (!language || !language->linksUsedNames) continue;
      for (auto name : usedNamesOf(*names)) {
        if (!usedAnywhere.contains(name)) continue;
        declarations.push_back({std::string(*path), std::string(name), std::string()});
      }
    }
  }

  // A reference is keyed by numbers for its importer, target and file: a large tree derives
  // hundreds of thousands, and keys of their text would cost more than the resolution.
  std::unordered_map<std::string, std::uint32_t> targetIndex;  // "file:<id>"
  std::vector<std::string> targets;
  targetIndex.reserve(fileByPath.size());
  targets.reserve(fileByPath.size());
  std::unordered_map<std::string, std::uint32_t> targetOfPath;
  targetOfPath.reserve(fileByPath.size());
  for (const auto& [path, id] : fileByPath) {
    auto index = static_cast<std::uint32_t>(targets.size());
    targets.push_back(fileReferenceTarget(id));
    targetIndex.emplace(targets.back(), index);
    targetOfPath.emplace(path, index);
  }
  std::unordered_map<std::string, std::uint32_t> textIndex;  // importers and file ids
  std::vector<const std::string*> texts;
  auto intern = [&](const std::string& text) {
    auto [it, added] = textIndex.try_emplace(text, static_cast<std::uint32_t>(texts.size()));
    if (added) texts.push_back(&it->first);
    return it->second;
  };

  // Each attempted insertion counts, whether it adds a row or finds it already there.
  std::int64_t count = 0;
  std::unordered_set<ReferenceKey, ReferenceKeyHash> wanted;
  std::vector<ReferenceKey> references;
  auto want = [&](const ReferenceKey& reference) {
    if (wanted.insert(reference).second) references.push_back(reference);
  };
  for (const auto& link : linkUsedNames(uses, declarations, resolver)) {
    auto target = targetOfPath.find(link.target);
    auto user = idOfUser.find(link.user);
    if (target == targetOfPath.end() || user == idOfUser.end()) continue;
    ++count;
    // The reference keeps the names through which the file uses its target.
    want({intern(usedNamesText(link.names)), target->second, intern(user->second)});
  }
  // Swift and Kotlin: the files an import names, and those of the user's own module or package,
  // that declare names it uses; a reference keeps those names, as a linked one does.
  auto referTo = [&](const std::string& user, const std::string& fileID,
                     const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    const std::uint32_t file = intern(fileID);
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
      want({through.empty() ? intern(user) : intern(usedNamesText(through)), targetOfPath.at(path),
            file});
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

  std::vector<std::int64_t> stale;
  std::unordered_set<ReferenceKey, ReferenceKeyHash> stored;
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
      auto fi = textIndex.find(*f), ti = targetIndex.find(*t), ii = textIndex.find(*i);
      if (fi != textIndex.end() && ti != targetIndex.end() && ii != textIndex.end()) {
        key = ReferenceKey{fi->second, ti->second, ii->second};
      }
    }
    if (!key || !wanted.contains(*key) || !stored.insert(*key).second) stale.push_back(*id);
  }
  if (stale.empty() && stored.size() == wanted.size()) {
    ReferenceLinks links{count, 0, codeGeneration(project, connection)};
    savepoint.commit();
    return links;
  }

  // Taking a row out of an index costs what putting one in does: a store that held a row for
  // each file of every imported Go package loses nine in ten of its edges on its first new run.
  const std::size_t inserts = references.size() - stored.size();
  const auto rebuild = setAsideEdgeIndexes(inserts + stale.size(), connection);
  auto remove = connection.prepare(kDeleteEdge);
  for (auto id : stale) fresh(remove).bindInt(1, id).run();
  auto insert = connection.prepare(kInsertEdgeOrIgnore);
  std::int64_t inserted = 0;
  for (const auto& reference : references) {
    if (stored.contains(reference)) continue;
    try {
      inserted += fresh(insert)
                      .bindText(1, *texts[reference.from])
                      .bindText(2, targets[reference.to])
                      .bindText(3, "references")
                      .bindText(4, *texts[reference.file])
                      .run();
    } catch (const db::Error&) {
      // A refused reference loses only that reference.
    }
  }
  for (const auto& sql : rebuild) connection.exec(sql);
  // A database made before the counters were kept has no figures or graphs to invalidate.
  if (codeGeneration(project, connection)) bumpCodeGeneration(project, connection);
  ReferenceLinks links{count, inserted, codeGeneration(project, connection)};
  savepoint.commit();
  return links;
}

}  // namespace nodrel::codeintel
