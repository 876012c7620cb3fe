/*
 * Checks the arguments the writing tools share and settles which surface a call came from. Each
 * check runs its tests in a fixed order and returns the first failure's message, built on the
 * argument's name, or nothing when every test passes. resolveSurface falls back to a fixed default
 * when neither the argument nor the NODREL_SURFACE variable names a known surface.
 */
#include "server/validation.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform/text.h"

namespace nodrel::server {
namespace {

constexpr std::array<std::string_view, 5> kSurfaces = {"claude_code", "claude_desktop", "claude_ai",
                                                       "cowork", "claude_chat"};
constexpr std::string_view kDefaultSurface = "claude_code";

bool isKnownSurface(std::string_view surface) {
  return std::find(kSurfaces.begin(), kSurfaces.end(), surface) != kSurfaces.end();
}

bool containsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

std::optional<std::string> validatePathArgument(std::string_view name, std::string_view path) {
  const std::string key(name);
  // The limit counts grapheme clusters, not bytes.
  if (platform::graphemeCount(path) > 500) return key + " exceeds 500 character limit";
  if (path.find("..") != std::string_view::npos) {
    return key + " must not contain path traversal (..)";
  }
  // An empty path skips this test and, since no other test fails on it, passes.
  if (!path.empty() && path.front() != '/') return key + " must be an absolute path";
  if (containsNul(path)) return key + " must not contain null bytes";
  return std::nullopt;
}

std::optional<std::string> validateProjectPath(std::string_view path) {
  return validatePathArgument("project_path", path);
}

std::optional<std::string> validateSessionID(std::string_view sessionID) {
  if (platform::graphemeCount(sessionID) > 200) return "session_id exceeds 200 character limit";
  return std::nullopt;
}

std::string resolveSurface(const std::optional<std::string>& surface) {
  if (surface && !surface->empty()) {
    // A given but unknown surface becomes the default. The environment is read only when the
    // argument is absent or empty.
    return isKnownSurface(*surface) ? *surface : std::string(kDefaultSurface);
  }
  const char* fromEnvironment = std::getenv("NODREL_SURFACE");
  if (fromEnvironment != nullptr && *fromEnvironment != '\0' && isKnownSurface(fromEnvironment)) {
    return fromEnvironment;
  }
  return std::string(kDefaultSurface);
}

}  // namespace nodrel::server
