/*
 * Exposes skill promotion and the listing of active tasks as tools over TaskPromoter, which is
 * built on the given connection for each call. Each function turns exceptions into a {"success":
 * false} failure, and promoteSkill gives the promoter's own error kinds specific messages. Only
 * the promote tool is marked as writing; the list tool is registered as a read.
 */
#include "server/tools/tasks.h"

#include <exception>

#include "server/log.h"
#include "server/task_promoter.h"
#include "server/tool_arguments.h"
#include "server/tools/tool_result.h"
#include "server/validation.h"

namespace nodrel::server {
using nlohmann::json;

json promoteSkill(const std::string& skillID, db::Connection& connection) {
  // An empty id is refused before any database work.
  if (skillID.empty()) return failure("skill_id is required");
  try {
    // A fresh TaskPromoter is built for each call, and its promoted task is formatted by taskJSON.
    return {{"success", true}, {"task", taskJSON(TaskPromoter(connection).promote(skillID))}};
  } catch (const TaskPromoterError& e) {
    // Only InsertFailed is logged; not-found and criteria refusals go back to the caller unlogged,
    // carrying the promoter's detail text.
    switch (e.kind()) {
      case TaskPromoterError::Kind::SkillNotFound:
        return failure("Skill not found: " + e.detail());
      case TaskPromoterError::Kind::CriteriaNotMet:
        return failure("Criteria not met \u2014 " + e.detail());
      case TaskPromoterError::Kind::InsertFailed:
        logLine("[nodrel-mcp] promoteSkill error: insertFailed");
        return failure("insertFailed");
    }
    // Reached only for a kind that no case above handles; it falls back to the exception's own
    // message.
    return failure(e.what());
  } catch (const std::exception& e) {
    logLine(std::string("[nodrel-mcp] promoteSkill error: ") + e.what());
    return failure(e.what());
  }
}

json listTasks(const std::optional<std::string>& projectPath, db::Connection& connection) {
  std::optional<std::string> filter;
  // An absent or empty path means no filter, so every active task is listed; only a non-empty path
  // is validated.
  if (projectPath && !projectPath->empty()) {
    if (auto message = validateProjectPath(*projectPath)) return failure(*message);
    filter = projectPath;
  }
  try {
    json tasks = json::array();
    for (const auto& task : TaskPromoter(connection).fetchActiveTasks(filter)) {
      tasks.push_back(taskJSON(task));
    }
    // The size is read before the list is moved into the result, because the moved-from value no
    // longer holds it.
    const auto count = tasks.size();
    return {{"success", true}, {"tasks", std::move(tasks)}, {"count", count}};
  } catch (const std::exception& e) {
    logLine(std::string("[nodrel-mcp] listTasks error: ") + e.what());
    return failure(e.what());
  }
}

const ToolSpec& promoteSkillTool() {
  static const ToolSpec spec{
      .name = "nodrel_promote_skill",
      .description =
          "Promote a skill to a task. A skill qualifies when confidence >= 0.8, use_count >= 5, "
          "and content is non-empty. Promoted tasks are stored as deterministic scripts that can "
          "be executed without LLM interpretation. Idempotent \u2014 returns the existing task if "
          "already promoted.",
      .properties = {{"skill_id", PropertyType::String, "UUID of the skill to promote"}},
      .required = {"skill_id"},
      .handler =
          [](const ToolCall& call, MCPServer& server) {
            return promoteSkill(stringOr(call.all, "skill_id", ""), server.db());
          },
      .summary = "write:task_promotion",
      .writes = true,
      .scope = "tasks",
  };
  return spec;
}

const ToolSpec& listTasksTool() {
  static const ToolSpec spec{
      .name = "nodrel_list_tasks",
      .description =
          "List all active promoted tasks. Optionally filter by project. Returns tasks with their "
          "script content, run statistics, and promotion metadata.",
      .properties = {{"project_path", PropertyType::String,
                      "Optional: absolute path to filter tasks to a specific project. Omit to "
                      "return all active tasks."}},
      .required = {},
      .handler =
          [](const ToolCall& call, MCPServer& server) {
            // An absent argument arrives as no value and lists every project.
            return listTasks(nonEmptyStringArgument(call.all, "project_path"), server.db());
          },
      .summary = "read:tasks",
  };
  return spec;
}

}  // namespace nodrel::server
