/*
 * Reads and writes one project's corrections: a newest-first list of up to ten, a count, an insert
 * that starts each row as pending, and a delete by exact content. Each function binds its
 * arguments in the order of the statement's placeholders and hands the statement to the
 * connection.
 */
#include "store/corrections.h"

#include <string_view>

#include "db/value.h"

namespace nodrel::store {
namespace {

// Rows are ordered by the stored created_at value. A project with more than ten corrections shows
// only the ten latest.
constexpr std::string_view kCorrections = R"sql(
  SELECT id, content, status, source, created_at, rationale FROM corrections
  WHERE project_id = ? ORDER BY created_at DESC LIMIT 10)sql";
constexpr std::string_view kCountProjectCorrections =
    "SELECT COUNT(*) FROM corrections WHERE project_id = ?";
// status is written as the literal 'pending', so seven bindings fill the eight columns.
constexpr std::string_view kInsertCorrection =
    "INSERT INTO corrections (id, project_id, content, source, status, surface, rationale, "
    "created_at) VALUES (?, ?, ?, ?, 'pending', ?, ?, ?)";
// The subquery picks the project by its registered path, not its id.
constexpr std::string_view kDeleteCorrectionsWithContent = R"sql(
  DELETE FROM corrections
  WHERE content = ?1 AND project_id IN (SELECT id FROM projects WHERE path IS ?2))sql";

}  // namespace

std::vector<Correction> recentCorrections(const std::string& projectID,
                                          db::Connection& connection) {
  std::vector<Correction> corrections;
  for (const auto& row : connection.query(kCorrections, {db::text(projectID)})) {
    corrections.push_back({db::textOr(row[0]), db::textOr(row[1]), db::textOr(row[2]),
                           db::textOr(row[3]), db::textOr(row[4]), db::textOr(row[5])});
  }
  return corrections;
}

std::int64_t countCorrections(const std::string& projectID, db::Connection& connection) {
  const auto value = connection.scalar(kCountProjectCorrections, {db::text(projectID)});
  // A missing or non-integer value counts as 0.
  return value ? db::integerOf(*value).value_or(0) : 0;
}

void insertCorrection(const NewCorrection& correction, db::Connection& connection) {
  connection.run(
      kInsertCorrection,
      {db::text(correction.id), db::text(correction.projectID), db::text(correction.content),
       db::text(correction.source), db::text(correction.surface),
       db::optionalText(correction.rationale), db::text(correction.createdAt)});
}

int deleteCorrectionsWithContent(const std::string& content,
                                 const std::optional<std::string>& projectPath,
                                 db::Connection& connection) {
  return connection.run(kDeleteCorrectionsWithContent,
                        {db::text(content), db::optionalText(projectPath)});
}

}  // namespace nodrel::store
