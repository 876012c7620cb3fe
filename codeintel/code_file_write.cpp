// codeintel/code_file_write.cpp: one file's part of a run: its stored row and stamp, reading
// and parsing it, and writing its file row, symbols and edges in one savepoint.
#include "codeintel/code_ingestion_service.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "codeintel/code_generation.h"
#include "codeintel/ingestion.h"
#include "codeintel/prepared_file.h"
#include "codeintel/reference_target.h"
#include "codeintel/source_file.h"
#include "codeintel/source_parser.h"
#include "db/error.h"
#include "db/json_array.h"
#include "db/row_inserts.h"
#include "db/savepoint.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "platform/time.h"

namespace nodrel::codeintel {
namespace {

constexpr std::string_view kSelectContentHash = "SELECT content_hash FROM code_files WHERE id = ?";

// A new row takes the row id it is given (?7) while that is free: a run writes its files in
// the order of their ids, yet numbers their rows in the order they were discovered, which is
// the order the readers that rank files break their ties by.
constexpr std::string_view kUpsertFile =
    R"sql(INSERT INTO code_files (rowid, id, project, relative_path, language, content_hash, last_parsed)
VALUES ((SELECT CASE WHEN ?7 IS NULL OR EXISTS (SELECT 1 FROM code_files WHERE rowid = ?7)
                THEN NULL ELSE ?7 END), ?1, ?2, ?3, ?4, ?5, ?6)
ON CONFLICT(id) DO UPDATE SET
    content_hash = excluded.content_hash,
    last_parsed  = excluded.last_parsed)sql";

constexpr std::string_view kDeleteSymbols = "DELETE FROM code_symbols WHERE file_id = ?";
constexpr std::string_view kDeleteEdges = "DELETE FROM code_edges WHERE file_id = ?";

// Both take a file's rows several to a statement (db::RowInserts).
constexpr std::string_view kInsertSymbol =
    "INSERT INTO code_symbols (file_id, name, kind, line_start, line_end, signature)";

constexpr std::string_view kInsertEdge =
    "INSERT INTO code_edges (from_symbol, to_symbol, edge_type, file_id)";

// Written after a file's content hash: the parsers that read the file. A row written by older
// parsers, which recorded fewer of a file's names or spelled its imports otherwise, never
// matches, so a store kept across an upgrade has every file parsed again once instead of
// answering from rows the impact readers no longer understand. Raise it whenever what a parser
// records for the same text changes.
constexpr std::string_view kParsedBy = "+parsed-3";

std::string storedContentHashOf(std::string_view text) {
  return platform::sha256Hex(text) + std::string(kParsedBy);
}

// What the last runs stored of the discovered files: the content hash, and the stamp of the
// file as it was when that content was read.
constexpr std::string_view kSelectStoredFiles =
    R"sql(SELECT f.value, cf.content_hash, st.size, st.modified_ns, st.changed_ns, st.inode,
       st.content_hash
FROM json_each(?) f
CROSS JOIN code_files cf ON cf.id = f.value
LEFT JOIN code_file_stamps st ON st.file_id = cf.id)sql";

// The same without stamps, for a database made before they were kept.
constexpr std::string_view kSelectStoredHashes = R"sql(SELECT f.value, cf.content_hash
FROM json_each(?) f
CROSS JOIN code_files cf ON cf.id = f.value)sql";

constexpr std::string_view kUpsertStamp =
    R"sql(INSERT OR REPLACE INTO code_file_stamps (file_id, size, modified_ns, changed_ns, inode, content_hash)
VALUES (?, ?, ?, ?, ?, ?))sql";

constexpr std::string_view kDeleteStamp = "DELETE FROM code_file_stamps WHERE file_id = ?";

std::string extensionOf(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot + 1);
}

db::Statement& fresh(db::Statement& stmt) {
  stmt.reset();
  return stmt;
}

}  // namespace

struct CodeIngestionService::Statements {
  explicit Statements(db::Connection& connection)
      : contentHash(connection.prepare(kSelectContentHash)),
        upsertFile(connection.prepare(kUpsertFile)),
        deleteSymbols(connection.prepare(kDeleteSymbols)),
        deleteEdges(connection.prepare(kDeleteEdges)),
        insertSymbols(connection, std::string(kInsertSymbol), 6),
        insertEdges(connection, std::string(kInsertEdge), 4) {}

  db::Statement contentHash;
  db::Statement upsertFile;
  db::Statement deleteSymbols;
  db::Statement deleteEdges;
  db::RowInserts insertSymbols;
  db::RowInserts insertEdges;
  // Prepared on first use; nothing when the database keeps no stamps.
  std::optional<db::Statement> upsertStamp;
  std::optional<db::Statement> deleteStamp;
};

CodeIngestionService::CodeIngestionService(db::Connection& connection, SourceParser parser,
                                           std::size_t maxSourceFiles, IngestionOptions options)
    : db_(connection),
      parser_(parser ? std::move(parser) : SourceParser(parseSourceFile)),
      maxSourceFiles_(maxSourceFiles),
      options_(options),
      writeQueue_(std::string(kIngestionQueueLabel)) {}

// Here, where the statements are a complete type.
CodeIngestionService::~CodeIngestionService() = default;

CodeIngestionService::Statements& CodeIngestionService::statements() {
  if (!statements_) statements_ = std::make_unique<Statements>(db_);
  return *statements_;
}
std::optional<std::string> CodeIngestionService::storedContentHash(const std::string& fileID) {
  auto& stmt = fresh(statements().contentHash);
  stmt.bindText(1, fileID);
  std::optional<std::string> hash;
  if (stmt.step()) {
    auto value = stmt.column(0);
    if (auto text = db::textOf(value)) hash = *text;
  }
  stmt.reset();
  return hash;
}

std::optional<std::unordered_map<std::string, CodeIngestionService::StoredFile>>
CodeIngestionService::readStoredFiles(const std::vector<std::string>& fileIDs) {
  std::unordered_map<std::string, StoredFile> stored;
  const std::string ids = db::sqlJsonArray(fileIDs);
  auto collect = [&](db::Statement& stmt, bool withStamps) {
    stmt.bindText(1, ids);
    while (stmt.step()) {
      auto idValue = stmt.column(0);
      const std::string* id = db::textOf(idValue);
      if (!id) continue;
      StoredFile file;
      auto hashValue = stmt.column(1);
      if (const std::string* hash = db::textOf(hashValue)) file.contentHash = *hash;
      if (withStamps) {
        auto size = db::integerOf(stmt.column(2));
        auto modified = db::integerOf(stmt.column(3));
        auto changed = db::integerOf(stmt.column(4));
        auto inode = db::integerOf(stmt.column(5));
        auto stampHashValue = stmt.column(6);
        const std::string* stampHash = db::textOf(stampHashValue);
        if (size && modified && changed && inode && stampHash && file.contentHash &&
            *stampHash == *file.contentHash && file.contentHash->ends_with(kParsedBy)) {
          file.stamp = FileStamp{*size, *modified, *changed, *inode};
        }
      }
      stored.emplace(*id, std::move(file));
    }
  };
  try {
    auto stmt = db_.prepare(kSelectStoredFiles);
    collect(stmt, true);
    return stored;
  } catch (const db::Error& error) {
    if (error.isBusyOrLocked()) throw;
  }
  // A database without the stamps table: every file is read and hashed.
  stampsAvailable_ = false;
  stored.clear();
  try {
    auto stmt = db_.prepare(kSelectStoredHashes);
    collect(stmt, false);
    return stored;
  } catch (const db::Error& error) {
    if (error.isBusyOrLocked()) throw;
  }
  // Each file then asks on its own, and fails as its own query fails.
  return std::nullopt;
}

CodeIngestionService::Prepared CodeIngestionService::prepareFile(
    const std::filesystem::path& file, const std::string& root, std::string fileID,
    const std::unordered_map<std::string, StoredFile>* stored) const {
  Prepared prepared;
  prepared.file = file;
  prepared.root = root;
  try {
    auto relative = relativePathOf(file.string(), root);
    if (!relative) throw IngestionError("not below the project directory");
    prepared.relativePath = std::move(*relative);
    prepared.fileID = fileID.empty() ? fileIDOf(root, prepared.relativePath) : std::move(fileID);
    prepared.language = languageForExtension(extensionOf(file.filename().string()));
    const StoredFile* known = nullptr;
    if (stored) {
      if (auto it = stored->find(prepared.fileID); it != stored->end()) known = &it->second;
    }
    if (known && known->stamp) {
      if (auto stamp = peekStamp(file.string()); stamp && *stamp == *known->stamp) {
        prepared.unchangedStamp = true;
        return prepared;
      }
    }
    SourceRead read = readSourceText(file);
    prepared.stamp = read.stamp;
    prepared.contentHash = storedContentHashOf(read.text);
    // Parsed here only when the stored hash is known to differ; otherwise the writer decides.
    if (stored && !(known && known->contentHash == prepared.contentHash)) {
      prepared.parsed = parser_(read.text, prepared.language ? *prepared.language : "unknown");
    } else if (!stored) {
      prepared.text = std::move(read.text);
    }
  } catch (const std::exception& error) {
    prepared.error = error.what();
  }
  return prepared;
}

void CodeIngestionService::raiseGeneration(const std::string& project) {
  // A database made before the counters were kept has no figures or graphs to invalidate.
  if (!generationsAvailable_) generationsAvailable_ = codeGeneration(project, db_).has_value();
  if (*generationsAvailable_) bumpCodeGeneration(project, db_);
}

FileIngestion CodeIngestionService::writePrepared(
    Prepared& prepared, const std::unordered_map<std::string, StoredFile>* stored, WriteMode mode) {
  if (prepared.error) throw IngestionError(*prepared.error);
  if (prepared.unchangedStamp) return {0, 0, true};
  auto& s = statements();

  auto keepStamp = [&](bool changedContent) {
    if (!stampsAvailable_ || !prepared.stamp) return;
    try {
      if (settled(*prepared.stamp, options_.settledAfter)) {
        if (!s.upsertStamp) s.upsertStamp.emplace(db_.prepare(kUpsertStamp));
        fresh(*s.upsertStamp)
            .bindText(1, prepared.fileID)
            .bindInt(2, prepared.stamp->size)
            .bindInt(3, prepared.stamp->modifiedNs)
            .bindInt(4, prepared.stamp->changedNs)
            .bindInt(5, prepared.stamp->inode)
            .bindText(6, *prepared.contentHash)
            .run();
      } else if (changedContent) {
        if (!s.deleteStamp) s.deleteStamp.emplace(db_.prepare(kDeleteStamp));
        fresh(*s.deleteStamp).bindText(1, prepared.fileID).run();
      }
    } catch (const db::Error& error) {
      // Without its stamp the file is only read again next time.
      if (error.isBusyOrLocked()) throw;
    }
  };

  std::optional<std::string> storedHash;
  std::optional<FileStamp> storedStamp;
  if (stored) {
    if (auto it = stored->find(prepared.fileID); it != stored->end()) {
      storedHash = it->second.contentHash;
      storedStamp = it->second.stamp;
    }
  } else {
    storedHash = storedContentHash(prepared.fileID);
  }
  if (storedHash == prepared.contentHash) {
    // Unchanged content in a file that was touched, or whose stamp had not settled: only its
    // stamp is brought up to date, so that the next run need not read it.
    if (prepared.stamp && storedStamp != prepared.stamp &&
        settled(*prepared.stamp, options_.settledAfter)) {
      keepStamp(false);
    }
    return {0, 0, true};
  }
  if (!prepared.parsed) {
    prepared.parsed = parser_(prepared.text, prepared.language ? *prepared.language : "unknown");
  }
  const ParsedFile& parsed = *prepared.parsed;
  const std::string& fileID = prepared.fileID;
  const std::string& relativePath = prepared.relativePath;
  const std::string now = platform::currentTimestampText();
  const std::string& rootPath = prepared.root;

  // All of a file's rows or none: a file whose new hash is stored always has its new symbols
  // and edges, so an interrupted run never leaves a file that later runs skip as unchanged.
  // Inside a group the group's savepoint stands for the file's own.
  std::optional<db::Savepoint> savepoint;
  if (mode.ownSavepoint) savepoint.emplace(db_, "ingest_file");
  auto& upsert =
      fresh(s.upsertFile).bindText(1, fileID).bindText(2, rootPath).bindText(3, relativePath);
  if (prepared.language) {
    upsert.bindText(4, *prepared.language);
  } else {
    upsert.bindNull(4);
  }
  upsert.bindText(5, *prepared.contentHash).bindText(6, now);
  if (mode.fileRowID) {
    upsert.bindInt(7, *mode.fileRowID);
  } else {
    upsert.bindNull(7);
  }
  upsert.run();
  fresh(s.deleteSymbols).bindText(1, fileID).run();
  fresh(s.deleteEdges).bindText(1, fileID).run();

  // Rows a failed file left waiting were rolled back with it.
  s.insertSymbols.discard();
  s.insertEdges.discard();
  auto insertSymbol = [&](const std::string& name, std::string_view kind, std::int64_t lineStart,
                          std::int64_t lineEnd, const std::string* signature) {
    s.insertSymbols.add(fileID, name, std::string(kind), lineStart, lineEnd,
                        signature ? db::Value(*signature) : db::Value(db::Null{}));
  };
  auto insertEdge = [&](const std::string& from, const std::string& to, std::string_view type) {
    s.insertEdges.add(from, to, std::string(type), fileID);
  };

  // A name declared twice always resolves to its first declaration.
  std::vector<const ParsedFile::TypeDeclaration*> firstDeclarations;
  std::unordered_set<std::string_view> declaredNames;
  for (const auto& type : parsed.typeDeclarations) {
    insertSymbol(type.name, toString(type.kind), type.lineStart, type.lineEnd,
                 type.signature ? &*type.signature : nullptr);
    if (declaredNames.insert(type.name).second) firstDeclarations.push_back(&type);
  }

  std::int64_t edges = 0;
  for (const auto& function : parsed.functions) {
    insertSymbol(function.name, "function", function.lineStart, function.lineEnd,
                 &function.signature);
    for (const auto* type : firstDeclarations) {
      if (type->lineStart <= function.lineStart && function.lineStart <= type->lineEnd) {
        insertEdge(type->name, function.name, "contains");
        ++edges;
        break;
      }
    }
  }
  for (const auto& inheritance : parsed.inheritances) {
    insertEdge(inheritance.typeName, inheritance.parentName, "inherits");
    ++edges;
  }
  for (const auto& conformance : parsed.conformances) {
    insertEdge(conformance.typeName, conformance.protocolName, "conforms_to");
    ++edges;
  }
  for (const auto& import : parsed.imports) {
    insertEdge(relativePath, import, "imports");
    ++edges;
  }
  if (!parsed.usedNames.empty()) {
    // One row for all of them: a file uses hundreds of names, and only the few that another
    // file declares become references when the run links them. The list is the row's source,
    // which only the unique index holds, so the indexes by target stay small.
    insertEdge(usedNamesText(parsed.usedNames), std::string(kUsedNamesPrefix), kUsesEdgeType);
    ++edges;
  }
  if (!parsed.sharedNames.empty()) {
    // Kept as the used names are: the list is the row's source.
    insertEdge(usedNamesText(parsed.sharedNames), std::string(kUsedNamesPrefix), kDeclaresEdgeType);
    ++edges;
  }
  if (!parsed.packageName.empty()) {
    insertEdge(relativePath, packageTarget(parsed.packageName), "package");
    ++edges;
  }
  s.insertSymbols.flush();
  s.insertEdges.flush();
  keepStamp(true);
  if (mode.bumpGeneration) raiseGeneration(rootPath);
  if (savepoint) savepoint->commit();

  const auto symbols =
      static_cast<std::int64_t>(parsed.typeDeclarations.size() + parsed.functions.size());
  return {symbols, edges, false};
}

FileIngestion CodeIngestionService::ingestFile(const std::filesystem::path& file,
                                               const std::filesystem::path& root) {
  const std::string rootPath = root.string();
  // Asked for the one file, the stored hash decides before anything is parsed.
  std::unordered_map<std::string, StoredFile> stored;
  std::string id;
  if (auto relative = relativePathOf(file.string(), rootPath)) {
    id = fileIDOf(rootPath, *relative);
    stored.emplace(id, StoredFile{storedContentHash(id), std::nullopt});
  }
  Prepared prepared = prepareFile(file, rootPath, id, &stored);
  return writePrepared(prepared, &stored,
                       {.ownSavepoint = true, .bumpGeneration = true, .fileRowID = std::nullopt});
}

}  // namespace nodrel::codeintel
