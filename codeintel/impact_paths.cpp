#include "codeintel/impact_paths.h"

#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "db/json_array.h"
#include "platform/text.h"

namespace nodrel::codeintel {
namespace {

constexpr std::string_view kSelectFileByPath = R"sql(SELECT id FROM code_files
WHERE project = ? AND relative_path = ?)sql";

constexpr std::string_view kSelectFilesByPathSuffix = R"sql(SELECT id FROM code_files
WHERE project = ? AND relative_path LIKE ? ESCAPE '\')sql";

constexpr std::string_view kSelectProjectPaths = R"sql(SELECT id, relative_path FROM code_files
WHERE project = ?)sql";

// Up to this many paths without an exact match are looked up by one suffix scan each; more read
// the project's paths once into a table of their trailing parts, so that thousands of given
// paths (a dependency bump) cost one scan instead of one each.
constexpr std::size_t kSuffixScans = 4;

// Lists that grow with the repository travel as one JSON array instead of one parameter per
// element, which SQLite caps; rows come back in the array's order.
constexpr std::string_view kSelectRelativePaths = R"sql(SELECT f.value, cf.relative_path
FROM json_each(?) f
CROSS JOIN code_files cf ON cf.id = f.value)sql";

using Ids = std::vector<std::string>;

std::string jsonArray(const Ids& values) { return db::sqlJsonArray(values); }

std::string escapeLike(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

// Appends to `ids` the text values of the first column, keeping first occurrences only;
// true when any row held one, whether new or seen before.
bool collectIds(db::Statement& stmt, Ids& ids, std::unordered_set<std::string>& seen) {
  bool any = false;
  while (stmt.step()) {
    auto value = stmt.column(0);
    auto text = db::textOf(value);
    if (!text) continue;
    any = true;
    if (seen.insert(*text).second) ids.push_back(*text);
  }
  return any;
}
}  // namespace

std::optional<std::string> lookupPath(const std::string& project, const std::string& given) {
  if (given.empty()) return std::nullopt;
  std::string path = given;
  if (path.front() == '/') {
    std::string root = project == "/" ? "/" : project + "/";
    if (path.starts_with(root)) {
      path.erase(0, root.size());
    } else if (path == project) {
      return std::nullopt;
    }
  }
  path = std::filesystem::path(path).lexically_normal().generic_string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || path == "." || path == "/") return std::nullopt;
  return path;
}

namespace {

// Every trailing part of the project's relative paths that starts after a "/", to the ids of
// the files whose paths end with it.
std::unordered_map<std::string, Ids> suffixTable(const std::string& project,
                                                 db::Connection& connection) {
  std::unordered_map<std::string, Ids> table;
  auto stmt = connection.prepare(kSelectProjectPaths);
  stmt.bindText(1, project);
  while (stmt.step()) {
    const auto idValue = stmt.column(0);
    const auto pathValue = stmt.column(1);
    const std::string* id = db::textOf(idValue);
    const std::string* path = db::textOf(pathValue);
    if (!id || !path) continue;
    const std::string lowered = platform::asciiLowercase(*path);
    for (auto slash = lowered.find('/'); slash != std::string::npos;
         slash = lowered.find('/', slash + 1)) {
      table[lowered.substr(slash + 1)].push_back(*id);
    }
  }
  return table;
}

}  // namespace

ResolvedPaths resolveChangedFileIDs(const std::string& project,
                                    const std::vector<std::string>& paths,
                                    db::Connection& connection) {
  ResolvedPaths resolved;
  std::unordered_set<std::string> seen;
  // Marked where met, listed in the order given.
  std::vector<bool> unmatched(paths.size(), false);
  auto notIndexed = [&](const std::string& given) {
    unmatched[static_cast<std::size_t>(&given - paths.data())] = true;
  };
  // Given paths with the relative path each stands for, when no file has it exactly.
  std::vector<std::pair<const std::string*, std::string>> bySuffix;
  auto exact = connection.prepare(kSelectFileByPath);
  for (const auto& given : paths) {
    if (given.empty()) continue;
    auto path = lookupPath(project, given);
    // An absolute path outside the root cannot be the trailing part of a relative path.
    if (!path || path->front() == '/') {
      notIndexed(given);
      continue;
    }
    exact.reset();
    exact.bindText(1, project).bindText(2, *path);
    if (!collectIds(exact, resolved.ids, seen)) bySuffix.emplace_back(&given, std::move(*path));
  }
  if (bySuffix.size() <= kSuffixScans) {
    auto suffix = connection.prepare(kSelectFilesByPathSuffix);
    for (const auto& [given, path] : bySuffix) {
      suffix.reset();
      suffix.bindText(1, project).bindText(2, "%/" + escapeLike(path));
      if (!collectIds(suffix, resolved.ids, seen)) notIndexed(*given);
    }
  } else {
    const auto table = suffixTable(project, connection);
    for (const auto& [given, path] : bySuffix) {
      auto it = table.find(platform::asciiLowercase(path));
      if (it == table.end()) {
        notIndexed(*given);
        continue;
      }
      for (const auto& id : it->second) {
        if (seen.insert(id).second) resolved.ids.push_back(id);
      }
    }
  }
  std::unordered_set<std::string_view> named;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (unmatched[i] && named.insert(paths[i]).second) resolved.notIndexed.push_back(paths[i]);
  }
  return resolved;
}

std::vector<std::string> relativePathForFileID(const Ids& ids, db::Connection& connection) {
  std::vector<std::string> paths;
  if (ids.empty()) return paths;
  auto stmt = connection.prepare(kSelectRelativePaths);
  stmt.bindText(1, jsonArray(ids));
  while (stmt.step()) {
    auto value = stmt.column(1);
    if (auto text = db::textOf(value)) paths.push_back(*text);
  }
  return paths;
}

}  // namespace nodrel::codeintel
