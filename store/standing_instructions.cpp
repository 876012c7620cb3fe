/*
 * Reads, counts, inserts and retires rows of standing_instructions, choosing a global-only or a
 * project-aware statement by whether a project id is given. Only rows with active = 1 are read,
 * counted or retired, and retiring sets active to 0 rather than deleting, so a retired instruction
 * stays in the table.
 */
#include "store/standing_instructions.h"

#include <string_view>

#include "db/value.h"

namespace nodrel::store {
namespace {

constexpr std::string_view kGlobalInstructions = R"sql(
  SELECT id, content, scope_type, source FROM standing_instructions
  WHERE active = 1 AND scope_type = 'global' ORDER BY created_at DESC)sql";
// With scope_type holding 'project' or 'global', DESC puts project rows first because 'project'
// sorts after 'global'; newest first within each scope.
constexpr std::string_view kProjectInstructions = R"sql(
  SELECT id, content, scope_type, source FROM standing_instructions
  WHERE active = 1 AND (scope_type = 'global' OR project_id = ?)
  ORDER BY scope_type DESC, created_at DESC)sql";
// Same filter as kProjectInstructions, so the count equals the number of rows that read returns
// for the same project id.
constexpr std::string_view kCountStandingInstructions =
    "    SELECT COUNT(*) FROM standing_instructions\n"
    "    WHERE active = 1 AND (project_id = ? OR scope_type = 'global')";
constexpr std::string_view kCountGlobalStandingInstructions =
    "SELECT COUNT(*) FROM standing_instructions WHERE active = 1 AND scope_type = 'global'";
// scope_type, source and active are fixed in the SQL; the caller supplies only id, content,
// surface and created_at.
constexpr std::string_view kInsertGlobalInstruction =
    "INSERT INTO standing_instructions (id, content, scope_type, source, surface, active, "
    "created_at) VALUES (?, ?, 'global', 'session_log', ?, 1, ?)";
constexpr std::string_view kInsertProjectInstruction =
    "INSERT INTO standing_instructions (id, content, scope_type, project_id, source, surface, "
    "active, created_at) VALUES (?, ?, 'project', ?, 'session_log', ?, 1, ?)";
// Global rows with this content are retired whatever the path; project rows only when their
// project's path IS ?2, so an absent path matches projects with a NULL path.
constexpr std::string_view kRetireInstructionsWithContent = R"sql(
  UPDATE standing_instructions SET active = 0
  WHERE content = ?1 AND active = 1
    AND (scope_type = 'global' OR project_id IN (SELECT id FROM projects WHERE path IS ?2)))sql";

}  // namespace

std::vector<StandingInstruction> activeStandingInstructions(
    const std::optional<std::string>& projectID, db::Connection& connection) {
  auto rows = projectID ? connection.query(kProjectInstructions, {db::text(*projectID)})
                        : connection.query(kGlobalInstructions);
  std::vector<StandingInstruction> instructions;
  for (const auto& row : rows) {
    instructions.push_back(
        {db::textOr(row[0]), db::textOr(row[1]), db::textOr(row[2]), db::textOr(row[3])});
  }
  return instructions;
}

std::int64_t countActiveStandingInstructions(const std::optional<std::string>& projectID,
                                             db::Connection& connection) {
  const auto value = projectID
                         ? connection.scalar(kCountStandingInstructions, {db::text(*projectID)})
                         : connection.scalar(kCountGlobalStandingInstructions);
  // No result, or a value that is not an integer, counts as 0.
  return value ? db::integerOf(*value).value_or(0) : 0;
}

void insertStandingInstruction(const NewStandingInstruction& instruction,
                               db::Connection& connection) {
  // With a project id the row is scoped 'project' to it; without one it is 'global' and no
  // project_id is set.
  if (instruction.projectID) {
    connection.run(
        kInsertProjectInstruction,
        {db::text(instruction.id), db::text(instruction.content), db::text(*instruction.projectID),
         db::text(instruction.surface), db::text(instruction.createdAt)});
  } else {
    connection.run(kInsertGlobalInstruction,
                   {db::text(instruction.id), db::text(instruction.content),
                    db::text(instruction.surface), db::text(instruction.createdAt)});
  }
}

int retireStandingInstructionsWithContent(const std::string& content,
                                          const std::optional<std::string>& projectPath,
                                          db::Connection& connection) {
  return connection.run(kRetireInstructionsWithContent,
                        {db::text(content), db::optionalText(projectPath)});
}

}  // namespace nodrel::store
