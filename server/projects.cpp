/*
 * Maps a project directory to its registered row. fetchProject reads the row and reports any store
 * failure as no row. projectDisplayName takes the last real path component as a name.
 * ensureProject reads first and registers a new id only when nothing is found. When the insert
 * adds nothing it reads again, and it returns an id string on every path.
 */
#include "server/projects.h"

#include <exception>
#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/time.h"
#include "platform/uuid.h"
#include "server/log.h"
#include "store/project_registry.h"

namespace nodrel::server {

std::optional<ProjectRow> fetchProject(const std::string& path, db::Connection& connection) {
  try {
    // Any exception from the store is logged and answered as absent, so a caller cannot tell a
    // missing project from a failed read.
    auto project = store::findProjectAtPath(path, connection);
    if (!project) return std::nullopt;
    return ProjectRow{std::move(project->id), std::move(project->name),
                      std::move(project->contextSummary)};
  } catch (const std::exception& e) {
    logLine(std::string("[nodrel-mcp] fetchProject error: ") + e.what());
    return std::nullopt;
  }
}

std::string projectDisplayName(const std::string& path) {
  std::string name;
  // Keeps the last component that is neither empty nor the root: "/work/app/" iterates as "/",
  // "work", "app", "", so the name ends as "app", while "/" alone leaves the name empty and the
  // path itself is returned.
  for (const auto& component : std::filesystem::path(path)) {
    const std::string text = component.string();
    if (!text.empty() && text != "/") name = text;
  }
  return name.empty() ? path : name;
}

std::string ensureProject(const std::string& path, db::Connection& connection) {
  if (auto project = fetchProject(path, connection)) return project->id;
  // The id is made before the insert, so the same value is logged and returned.
  const std::string id = platform::makeUUID();
  const std::string name = projectDisplayName(path);
  try {
    const int inserted =
        store::registerProject({id, name, path, {}}, platform::currentTimestampText(), connection);
    logLine("[nodrel-mcp] project registered: " + name + " (" + id + ")");
    if (inserted > 0) return id;
  } catch (const std::exception& e) {
    logLine(std::string("[nodrel-mcp] ensureProject error: ") + e.what());
  }
  // Nothing inserted (a constraint ignored it, or the insert failed): the row that is there,
  // if any, is the one the caller's own rows must refer to.
  if (auto project = fetchProject(path, connection)) return project->id;
  // Neither the insert nor the second read yielded a row, so the id made above is returned
  // unchanged.
  return id;
}

}  // namespace nodrel::server
