/*
 * Keeps read-side audit rows and injection signals queued in memory until they can be written to
 * the database, or carried across restarts in a JSON file. `add` queues rows, and `flush` inserts
 * them under one outer savepoint. When they cannot be written, `spill` merges them into the file
 * under a file lock. `takeSpilled` takes the file's rows back ahead of the queued ones. The queue
 * is cleared only after a flush commits or a spill write returns, so a throw in either leaves the
 * rows queued.
 */
#include "store/deferred_rows.h"

#include <exception>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "db/error.h"
#include "db/savepoint.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/audit_log.h"
#include "store/recall.h"

namespace nodrel::store {
namespace {

using nlohmann::json;

// Joined to the base directory by `deferredRowsPath`.
constexpr std::string_view kFileName = "deferred-rows.json";
// Rows a file may hand back at once: anything larger is no file of ours.
constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

// An absent value is stored as JSON null, which `optionalTextOf` reads back as nothing, so
// optional fields round-trip.
json optionalText(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// A missing key or any non-string value, null included, gives nothing.
std::optional<std::string> optionalTextOf(const json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Audit rows carry the tool name under "audit" and signals carry the memory id under "injected".
// `decode` tells the two apart by which of these keys holds a string.
json encode(const DeferredRow& row) {
  if (const auto* audit = std::get_if<DeferredAuditRow>(&row)) {
    return {{"audit", audit->toolName},
            {"time", audit->time},
            {"session_id", optionalText(audit->sessionID)},
            {"parameters_json", optionalText(audit->parametersJSON)},
            {"result_summary", optionalText(audit->resultSummary)},
            {"impact_scope", optionalText(audit->impactScope)}};
  }
  const auto& signal = std::get<DeferredInjectionSignal>(row);
  return {{"injected", signal.memoryID}, {"time", signal.time}};
}

// Needs an object with a string "time". An entry holding strings under both "audit" and "injected"
// decodes as an audit row, since "audit" is checked first.
std::optional<DeferredRow> decode(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto time = optionalTextOf(entry, "time");
  if (!time) return std::nullopt;
  if (auto tool = optionalTextOf(entry, "audit")) {
    return DeferredAuditRow{*time,
                            optionalTextOf(entry, "session_id"),
                            *tool,
                            optionalTextOf(entry, "parameters_json"),
                            optionalTextOf(entry, "result_summary"),
                            optionalTextOf(entry, "impact_scope")};
  }
  if (auto memoryID = optionalTextOf(entry, "injected")) {
    return DeferredInjectionSignal{*memoryID, *time};
  }
  return std::nullopt;
}

// A missing, unreadable or oversized file, malformed JSON, or a non-array all give no rows.
// Undecodable entries are skipped one by one.
std::vector<DeferredRow> readSpilled(const std::filesystem::path& path) {
  std::vector<DeferredRow> rows;
  const auto bytes = platform::readFile(path, kMaxFileBytes);
  if (!bytes) return rows;
  // With exceptions off, malformed text yields a discarded value, which the array check below
  // rejects.
  const json array = json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (!array.is_array()) return rows;
  for (const json& entry : array) {
    if (auto row = decode(entry)) rows.push_back(std::move(*row));
  }
  return rows;
}

void insert(const DeferredRow& row, db::Connection& connection) {
  if (const auto* audit = std::get_if<DeferredAuditRow>(&row)) {
    insertAuditEntry(audit->time, audit->sessionID, audit->toolName, audit->parametersJSON,
                     audit->resultSummary, audit->impactScope, connection);
  } else {
    const auto& signal = std::get<DeferredInjectionSignal>(row);
    insertInjectionSignal(signal.memoryID, std::nullopt, signal.time, connection);
  }
}

}  // namespace

std::filesystem::path deferredRowsPath() {
  return platform::NodrelPaths::baseDirectory() / kFileName;
}

// The file's earlier rows are written first and this queue's rows after them, keeping oldest
// first. The lock is held across the read and the write so that two spills cannot lose each
// other's rows.
void DeferredRows::spill(const std::filesystem::path& path) {
  if (rows_.empty()) return;
  platform::FileLock lock(path);
  std::vector<DeferredRow> all = readSpilled(path);
  json array = json::array();
  for (const DeferredRow& row : all) array.push_back(encode(row));
  for (const DeferredRow& row : rows_) array.push_back(encode(row));
  // Compact output. Invalid UTF-8 in a field is replaced rather than making `dump` throw.
  platform::atomicWriteFile(path, array.dump(-1, ' ', false, json::error_handler_t::replace));
  rows_.clear();
}

// A failed existence check counts as no file.
void DeferredRows::takeSpilled(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  platform::FileLock lock(path);
  std::vector<DeferredRow> spilled = readSpilled(path);
  std::filesystem::remove(path, ec);
  if (ec) return;  // left for a server that can remove it, rather than written twice
  // Spilled rows are older than anything queued, so they go in front.
  rows_.insert(rows_.begin(), std::make_move_iterator(spilled.begin()),
               std::make_move_iterator(spilled.end()));
}

// Each row runs in its own nested savepoint inside `all`, and a row whose insert throws is never
// committed by its own savepoint. For example, with three rows where the second's table is
// missing, the result is 2, `dropped` gets one message, and the queue ends empty.
std::size_t DeferredRows::flush(db::Connection& connection, std::vector<std::string>* dropped) {
  if (rows_.empty()) return 0;
  db::Savepoint all(connection, "nodrel_deferred_rows");
  std::size_t written = 0;
  for (const DeferredRow& row : rows_) {
    db::Savepoint one(connection, "nodrel_deferred_row");
    try {
      insert(row, connection);
      one.commit();
      ++written;
    } catch (const db::Error& error) {
      // The lock taken from under us: the whole batch waits for a later try.
      if (error.isBusyOrLocked()) throw;
      // Any other database error drops only this row.
      if (dropped) dropped->push_back(error.what());
    }
  }
  // If this commit throws, the clear below is skipped and every row stays queued.
  all.commit();
  rows_.clear();
  return written;
}

}  // namespace nodrel::store
