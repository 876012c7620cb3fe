/*
 * Works out per-user paths from the environment, falling back to the password database for the
 * home directory. The data and config locations follow XDG variables when they hold absolute
 * paths, else folders under home. Nodrel's own folders hang off baseDirectory. Project paths are
 * turned into one lexical key.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace nodrel::platform {
namespace {

std::optional<std::filesystem::path> absoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // A relative value is ignored, as if the variable were unset.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> homeFromPasswordDatabase() {
  // sysconf may return -1 when there is no suggestion; 16384 bytes is used then.
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  for (;;) {
    const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result);
    // The buffer doubles on ERANGE: 16384, 32768 and so on. Once it reaches 1 MiB, a further
    // ERANGE returns nothing.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] == '\0') {
      return std::nullopt;
    }
    return std::filesystem::path(result->pw_dir);
  }
}

}  // namespace

std::optional<std::filesystem::path> homeDirectory() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset.
  if (home != nullptr && home[0] != '\0') return std::filesystem::path(home);
  return homeFromPasswordDatabase();
}

std::optional<std::filesystem::path> userDataDirectory() {
  if (auto xdg = absoluteFromEnvironment("XDG_DATA_HOME")) return xdg;
  if (auto home = homeDirectory()) return *home / ".local/share";
  return std::nullopt;
}

std::optional<std::filesystem::path> userConfigDirectory() {
  if (auto xdg = absoluteFromEnvironment("XDG_CONFIG_HOME")) return xdg;
  if (auto home = homeDirectory()) return *home / ".config";
  return std::nullopt;
}

std::string normaliseProjectPath(std::string_view path) {
  if (path.empty()) return {};
  std::filesystem::path p{std::string(path)};
  if (p.is_relative()) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    // When the current directory cannot be found, the path stays relative.
    if (!ec) p = cwd / p;
  }
  // "/a/b/../c/" normalises to "/a/c/", and the loop below strips the trailing slash to give
  // "/a/c".
  std::string text = p.lexically_normal().generic_string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

namespace NodrelPaths {

std::filesystem::path baseDirectory() {
  if (auto data = userDataDirectory()) return *data / "Nodrel";
  // No home at all: the home part is empty, which leaves a path relative to the working
  // directory rather than one under the root.
  return std::filesystem::path("Library/Application Support") / "Nodrel";
}

std::filesystem::path databaseURL() { return baseDirectory() / "nodrel.db"; }
std::filesystem::path coldDirectory() { return directory("cold"); }
std::filesystem::path trashDirectory() { return directory("trash"); }
std::filesystem::path trashColdDirectory() { return directory("trash") / "cold"; }
std::filesystem::path backupsDirectory() { return directory("backups"); }

std::filesystem::path checkpointsDirectory() {
  auto path = directory("checkpoints");
  // The result is ignored, so the path is returned even when it could not be made.
  ensureDirectory(path);
  return path;
}

std::filesystem::path directory(const std::string& name) { return baseDirectory() / name; }

bool ensureDirectory(const std::filesystem::path& path) {
  std::error_code ec;
  // exists follows links and accepts any kind of entry, including a plain file.
  if (std::filesystem::exists(path, ec)) return true;
  return createPrivateFolders(path);
}

}  // namespace NodrelPaths
}  // namespace nodrel::platform
