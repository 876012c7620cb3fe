/*
 * Writes one audit row per tool call and reads rows back as AuditEntry values, newest first. An
 * insert binds the caller's time to both timestamp and created_at. A read parses those text
 * columns with the shared timestamp formatter and drops any row that lacks an integer id, a text
 * tool name or a parseable timestamp, so a read can return fewer entries than its limit.
 */
#include "store/audit_log.h"

#include <string_view>
#include <utility>

#include "db/value.h"

namespace nodrel::store {
namespace {

constexpr std::string_view kInsertAuditEntry =
    "INSERT INTO audit_log (timestamp, session_id, tool_name, parameters_json, result_summary, "
    "impact_scope, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)";
// Rows written within one millisecond share a timestamp; the row id keeps them newest first.
constexpr std::string_view kSelectAuditBySession =
    "SELECT id, timestamp, session_id, tool_name, parameters_json, result_summary, "
    "impact_scope, created_at FROM audit_log WHERE session_id = ? ORDER BY timestamp DESC, "
    "id DESC LIMIT ?";
constexpr std::string_view kSelectAudit =
    "SELECT id, timestamp, session_id, tool_name, parameters_json, result_summary, "
    "impact_scope, created_at FROM audit_log ORDER BY timestamp DESC, id DESC LIMIT ?";
constexpr std::string_view kCountAudit = "SELECT COUNT(*) FROM audit_log";

std::optional<AuditEntry> auditEntryFromRow(const db::Row& row) {
  // The positions below follow the select lists' column order: id, timestamp, session_id,
  // tool_name, parameters_json, result_summary, impact_scope, created_at.
  if (row.size() < 8) return std::nullopt;
  const auto id = db::integerOf(row[0]);
  const std::string* timestampText = db::textOf(row[1]);
  const std::string* toolName = db::textOf(row[3]);
  if (!id || timestampText == nullptr || toolName == nullptr) return std::nullopt;
  const auto& formatter = platform::sharedTimestampFormatter();
  const auto timestamp = formatter.parse(*timestampText);
  if (!timestamp) return std::nullopt;
  AuditEntry entry;
  entry.id = *id;
  entry.timestamp = *timestamp;
  entry.sessionID = db::optionalTextOf(row[2]);
  entry.toolName = *toolName;
  entry.parametersJSON = db::optionalTextOf(row[4]);
  entry.resultSummary = db::optionalTextOf(row[5]);
  entry.impactScope = db::optionalTextOf(row[6]);
  // created_at starts as the row's timestamp and is replaced only when it is text that parses, so
  // an unreadable creation time does not drop the row.
  entry.createdAt = *timestamp;
  if (const std::string* created = db::textOf(row[7])) {
    if (auto parsed = formatter.parse(*created)) entry.createdAt = *parsed;
  }
  return entry;
}

}  // namespace

void insertAuditEntry(const std::string& time, const std::optional<std::string>& sessionID,
                      const std::string& toolName, const std::optional<std::string>& parametersJSON,
                      const std::optional<std::string>& resultSummary,
                      const std::optional<std::string>& impactScope, db::Connection& connection) {
  // Seven bindings fill seven columns in the column list's order, with `time` given twice.
  connection.run(kInsertAuditEntry,
                 {db::text(time), db::optionalText(sessionID), db::text(toolName),
                  db::optionalText(parametersJSON), db::optionalText(resultSummary),
                  db::optionalText(impactScope), db::text(time)});
}

std::vector<AuditEntry> recentAuditEntries(const std::optional<std::string>& sessionID,
                                           std::int64_t limit, db::Connection& connection) {
  std::vector<AuditEntry> entries;
  // A row that does not read is skipped, and the callback returns the same value for it as for a
  // kept row. With limit 10 and two unreadable rows, 8 entries come back.
  const auto keep = [&](const db::Row& row) {
    if (auto entry = auditEntryFromRow(row)) entries.push_back(std::move(*entry));
    return true;
  };
  if (sessionID) {
    const db::Value bindings[] = {db::text(*sessionID), limit};
    connection.each(kSelectAuditBySession, bindings, keep);
  } else {
    const db::Value bindings[] = {limit};
    connection.each(kSelectAudit, bindings, keep);
  }
  return entries;
}

std::int64_t auditEntryCount(db::Connection& connection) {
  const auto value = connection.scalar(kCountAudit);
  // A missing or non-integer value counts as 0.
  return value ? db::integerOf(*value).value_or(0) : 0;
}

}  // namespace nodrel::store
