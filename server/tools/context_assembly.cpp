/*
 * Builds the skills answer and the whole session context. getContext either uses project_path
 * directly or first resolves a registered name or path, then hands the path to contextForPath.
 * contextForPath starts from getSkills and adds corrections, session contexts, efficiency insight,
 * memories, memory scenes, code structure and impact hints, each from its own helper. Sections
 * keyed by project id receive no id for an unregistered path. The context spec marks `project` as
 * path-or-name, so routing normalises that value only when it starts with a slash.
 */
#include "server/tools/context_assembly.h"

#include <set>

#include "server/projects.h"
#include "server/tool_arguments.h"
#include "server/tools/context_sections.h"

namespace nodrel::server {
namespace {

using nlohmann::json;

constexpr std::string_view kNotRegisteredNote =
    "Project not registered in Nodrel — showing global skills only";

// No row gives no id, which is what the id-keyed fetchers receive for an unregistered path.
std::optional<std::string> projectID(const std::optional<ProjectRow>& project) {
  if (!project) return std::nullopt;
  return project->id;
}

json contextForPath(const std::string& projectPath, db::Connection& connection,
                    store::DeferredRows* deferred) {
  json result = getSkills(projectPath, std::nullopt, connection);
  // getSkills looked the project up for itself; this lookup supplies the id that the next three
  // sections are keyed on.
  const auto id = projectID(fetchProject(projectPath, connection));
  result["recent_corrections"] = fetchCorrections(id, connection);
  result["session_context"] = fetchSessionContexts(id, connection);
  result["efficiency_insight"] = fetchEfficiencyInsight(id, connection);
  // Memories are looked up by path, not id, and receive the deferred rows pointer, which is null
  // when getContext was called without one.
  result["memories"] = fetchTopMemories(projectPath, connection, deferred);

  std::set<std::string> memoryIDs;
  // Collects the returned memories' ids without duplicates, so scenes are fetched only for
  // memories this answer shows.
  for (const auto& memory : result["memories"]) memoryIDs.insert(memory["id"].get<std::string>());
  json scenes = fetchMemScenes(memoryIDs, connection);
  // Added only when non-empty, so the key is absent rather than an empty value.
  if (!scenes.empty()) result["mem_scenes"] = std::move(scenes);

  result["code_structure"] = fetchCodeStructure(projectPath, connection);
  // impact_hints is left out when the project has no indexed files or counting them failed.
  if (auto hints = fetchImpactHints(projectPath, connection)) result["impact_hints"] = *hints;
  return result;
}

}  // namespace

json getSkills(const std::string& projectPath, const std::optional<std::string>& trigger,
               db::Connection& connection) {
  const auto project = fetchProject(projectPath, connection);
  const auto id = projectID(project);
  json result = {{"skills", fetchSkills(id, trigger, connection)},
                 {"standing_instructions", fetchStandingInstructions(id, connection)}};
  // An unregistered path still gets empty name and context strings plus the note, so both keys are
  // present either way.
  if (project) {
    result["project_name"] = project->name;
    result["project_context"] = project->contextSummary;
  } else {
    result["project_name"] = "";
    result["project_context"] = "";
    result["note"] = kNotRegisteredNote;
  }
  return result;
}

json getContext(const std::string& projectPath, const std::optional<std::string>& project,
                db::Connection& connection, store::DeferredRows* deferred) {
  // An absent or empty `project` means the context of project_path itself.
  if (!project || project->empty()) return contextForPath(projectPath, connection, deferred);

  // No match answers with a failure that lists the known projects instead of any context.
  auto row = resolveProjectByName(*project, connection);
  if (!row) {
    return {{"success", false},
            {"error", "no project matching '" + *project + "'"},
            {"known_projects", fetchKnownProjects(connection)}};
  }
  const std::string resolvedPath = (*row)["path"].get<std::string>();
  // "path" only when the argument starts with a slash and equals the stored path exactly; routing
  // has already normalised such an argument, so "/work/app/" matches a stored "/work/app", and
  // anything else, such as "app", is reported as matched by name.
  const bool byPath = project->starts_with("/") && *project == resolvedPath;
  // Every section is built for the resolved path, not project_path, so the answer describes the
  // requested project.
  json result = contextForPath(resolvedPath, connection, deferred);
  result["resolved_project"] = {{"name", (*row)["name"]},
                                {"path", resolvedPath},
                                {"matched_by", byPath ? "path" : "name"},
                                {"requested", *project}};
  return result;
}

const ToolSpec& getSkillsTool() {
  static const ToolSpec spec{
      .name = "nodrel_get_skills",
      .description = "Returns skills applicable to the current project",
      .properties = {projectPathProperty(),
                     {"trigger", PropertyType::String,
                      "Optional: task description or keywords to filter skills by "
                      "trigger_keywords"}},
      .required = {"project_path"},
      .handler =
          [](const ToolCall& call, MCPServer& server) {
            return getSkills(call.projectPath, stringArgument(call.all, "trigger"), server.db());
          },
      .summary = "read",
  };
  return spec;
}

const ToolSpec& getContextTool() {
  static const ToolSpec spec{
      .name = "nodrel_get_context",
      .description =
          "Full assembled context for the current session: skills + standing instructions + "
          "project context + recent corrections. Pass `project` to switch context mid-session to "
          "a registered project by name or path.",
      .properties = {projectPathProperty(),
                     {"project", PropertyType::String,
                      "Optional: a registered project name or absolute path. When provided, "
                      "returns context for that project instead of the one at project_path. Use "
                      "when the user signals an intent shift (\"switch to X\", \"let's work on "
                      "X\")."}},
      .required = {"project_path"},
      .handler =
          [](const ToolCall& call, MCPServer& server) {
            return getContext(call.projectPath, stringArgument(call.all, "project"), server.db(),
                              &server.deferredRows());
          },
      .summary = "read",
      .paths = {{"project", /*orName=*/true}},
  };
  return spec;
}

}  // namespace nodrel::server
