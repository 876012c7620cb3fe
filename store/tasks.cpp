/*
 * Reads and writes rows of the tasks table through fixed SQL statements. Both readers run a select
 * and turn each row into a PromotedTask with taskFromRow, which drops any row it cannot read.
 * insertTask writes one new active row from a TaskScript and a promotion timestamp text.
 */
#include "store/tasks.h"

#include <string_view>
#include <utility>

#include "db/value.h"

namespace nodrel::store {
namespace {

// All three selects list the same twelve columns in the order taskFromRow reads them by index, so
// a column change must be made in every select and in taskFromRow.
constexpr std::string_view kSelectActiveTaskBySkill =
    "SELECT id, skill_id, name, display_name, description, script_content, project, "
    "promoted_at, last_run, run_count, success_rate, active FROM tasks WHERE skill_id = ? AND "
    "active = 1 LIMIT 1";
constexpr std::string_view kSelectActiveTasksOfProject =
    "SELECT id, skill_id, name, display_name, description, script_content, project, "
    "promoted_at, last_run, run_count, success_rate, active FROM tasks WHERE active = 1 AND "
    "(project = ? OR project IS NULL) ORDER BY promoted_at DESC";
constexpr std::string_view kSelectActiveTasks =
    "SELECT id, skill_id, name, display_name, description, script_content, project, "
    "promoted_at, last_run, run_count, success_rate, active FROM tasks WHERE active = 1 ORDER "
    "BY promoted_at DESC";
// The eight placeholders are bound by insertTask in this column order.
constexpr std::string_view kInsertTask =
    "INSERT INTO tasks (id, skill_id, name, display_name, description, script_content, "
    "project, promoted_at, active) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1)";

std::optional<PromotedTask> taskFromRow(const db::Row& row) {
  // A row with fewer than twelve columns yields nothing instead of being indexed out of range.
  if (row.size() < 12) return std::nullopt;
  const std::string* id = db::textOf(row[0]);
  const std::string* skillID = db::textOf(row[1]);
  const std::string* name = db::textOf(row[2]);
  const std::string* promotedAt = db::textOf(row[7]);
  if (!id || !skillID || !name || !promotedAt) return std::nullopt;
  const auto& formatter = platform::sharedTimestampFormatter();
  auto promoted = formatter.parse(*promotedAt);
  if (!promoted) return std::nullopt;
  PromotedTask task;
  task.id = *id;
  task.skillID = *skillID;
  task.name = *name;
  task.displayName = db::textOr(row[3]);
  task.description = db::textOr(row[4]);
  task.scriptContent = db::textOr(row[5]);
  task.project = db::optionalTextOf(row[6]);
  task.promotedAt = *promoted;
  // A last-run text that does not parse leaves lastRun empty rather than rejecting the row, unlike
  // promotedAt.
  if (const std::string* lastRun = db::textOf(row[8])) task.lastRun = formatter.parse(*lastRun);
  task.runCount = db::integerOf(row[9]).value_or(0);
  task.successRate = db::realOf(row[10]).value_or(1.0);
  const auto active = db::integerOf(row[11]);
  // A missing or non-integer active value counts as active; only an integer other than 1 (for
  // example 0) reads as inactive.
  task.isActive = !active || *active == 1;
  return task;
}

}  // namespace

std::optional<PromotedTask> activeTaskOfSkill(const std::string& skillID,
                                              db::Connection& connection) {
  auto rows = connection.query(kSelectActiveTaskBySkill, {db::text(skillID)});
  if (rows.empty()) return std::nullopt;
  // Only the first row is read, so a first row that does not read gives nothing.
  return taskFromRow(rows.front());
}

std::vector<PromotedTask> activeTasks(const std::optional<std::string>& project,
                                      db::Connection& connection) {
  // Without a project, every active task is read whatever its project.
  std::vector<db::Row> rows =
      project ? connection.query(kSelectActiveTasksOfProject, {db::text(*project)})
              : connection.query(kSelectActiveTasks);
  std::vector<PromotedTask> tasks;
  for (const auto& row : rows) {
    // Rows that do not read are skipped, so there can be fewer tasks than rows.
    if (auto task = taskFromRow(row)) tasks.push_back(std::move(*task));
  }
  return tasks;
}

void insertTask(const TaskScript& task, const std::string& promotedAt, db::Connection& connection) {
  connection.run(kInsertTask, {db::text(task.id), db::text(task.skillID), db::text(task.name),
                               db::text(task.displayName), db::text(task.description),
                               db::text(task.scriptContent), db::optionalText(task.project),
                               db::text(promotedAt)});
}

}  // namespace nodrel::store
