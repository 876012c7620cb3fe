/*
 * Reads, writes and deletes rows of the session_context table. Each function runs one fixed SQL
 * statement on the connection it is given, binds its arguments in the statement's order and maps
 * result columns by position, keeping no state between calls.
 */
#include "store/session_context.h"

#include <string_view>

#include "db/value.h"

namespace nodrel::store {
namespace {

// Newest first by created_at; LIMIT 20 bounds the read however many entries the project has saved.
constexpr std::string_view kSessionContexts = R"sql(
  SELECT id, session_id, surface, context_type, content, created_at FROM session_context
  WHERE project_id = ? ORDER BY created_at DESC LIMIT 20)sql";
// No program writes session_stats, so most session ids name no row there; the note is then
// kept without the link (the mirrored memory still carries the id) instead of failing the
// table's foreign key.
constexpr std::string_view kInsertSessionContext =
    "INSERT INTO session_context (id, session_id, project_id, surface, context_type, content, "
    "created_at) VALUES (?, (SELECT id FROM session_stats WHERE id = ?), ?, ?, ?, ?, ?)";
// Numbered parameters bind content as ?1 and the path as ?2; with `path IS ?2`, an absent path
// binds NULL and matches only projects whose path is NULL.
constexpr std::string_view kDeleteSessionContextsWithContent = R"sql(
  DELETE FROM session_context
  WHERE content = ?1 AND project_id IN (SELECT id FROM projects WHERE path IS ?2))sql";

}  // namespace

std::vector<SessionContextEntry> recentSessionContexts(const std::string& projectID,
                                                       db::Connection& connection) {
  std::vector<SessionContextEntry> entries;
  // Columns are read in the SELECT's order; textOr gives the fallback text for a NULL column
  // instead of failing the row.
  for (const auto& row : connection.query(kSessionContexts, {db::text(projectID)})) {
    entries.push_back({db::textOr(row[0]), db::textOr(row[1]), db::textOr(row[2]),
                       db::textOr(row[3]), db::textOr(row[4]), db::textOr(row[5])});
  }
  return entries;
}

void insertSessionContext(const NewSessionContext& entry, db::Connection& connection) {
  // The session id is bound inside the subselect, so an absent sessionID, or one naming no
  // session_stats row, leaves session_id NULL.
  connection.run(kInsertSessionContext,
                 {db::text(entry.id), db::optionalText(entry.sessionID), db::text(entry.projectID),
                  db::text(entry.surface), db::text(entry.contextType), db::text(entry.content),
                  db::text(entry.createdAt)});
}

int deleteSessionContextsWithContent(const std::string& content,
                                     const std::optional<std::string>& projectPath,
                                     db::Connection& connection) {
  // Content must match exactly, with no trimming; the returned count is connection.run's result
  // for the DELETE.
  return connection.run(kDeleteSessionContextsWithContent,
                        {db::text(content), db::optionalText(projectPath)});
}

}  // namespace nodrel::store
