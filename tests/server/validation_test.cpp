/*
 * Table-driven tests of two server helpers. validateProjectPath gives no message for an acceptable
 * path and otherwise the message of the first check it fails. resolveSurface takes a given surface
 * first, then the NODREL_SURFACE environment variable, then a default.
 */
#include "server/validation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "server/projects.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_text.h"

namespace nodrel::server {
namespace {

using testing::repeat;

TEST(ValidateProjectPath, FirstFailingTestWins) {
  struct Case {
    std::string path;
    std::optional<std::string> want;
  };
  // An empty path passes. Length counts characters, not bytes, and is checked before traversal,
  // which in turn comes before the absolute-path check; any ".." substring counts as traversal,
  // even inside a name.
  const Case cases[] = {
      {"", std::nullopt},
      {"/srv/app", std::nullopt},
      {"/" + std::string(499, 'a'), std::nullopt},
      {"/" + repeat("\xF0\x9F\x98\x80", 499), std::nullopt},  // 500 characters, 1997 bytes
      {"/" + std::string(500, 'a'), "project_path exceeds 500 character limit"},
      {"/../" + std::string(500, 'a'), "project_path exceeds 500 character limit"},
      {"../x", "project_path must not contain path traversal (..)"},
      {"/srv/a..b", "project_path must not contain path traversal (..)"},
      {"relative/dir", "project_path must be an absolute path"},
      {std::string("/a\0b", 4), "project_path must not contain null bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    EXPECT_EQ(validateProjectPath(c.path), c.want);
  }
}

TEST(ResolveSurface, GivenSurfaceThenEnvironmentThenDefault) {
  testing::TempHome home;  // restores NODREL_SURFACE afterwards
  struct Case {
    std::optional<std::string> surface;
    const char* environment;  // nullptr: unset
    std::string want;
  };
  // A given surface is used only on an exact, case-sensitive match. A given unknown surface yields
  // the default without reading the environment, while an absent or empty one defers to the
  // environment, whose empty or unknown values also yield the default.
  const Case cases[] = {
      {"cowork", "claude_ai", "cowork"},     {"Cowork", "claude_ai", "claude_code"},
      {"other", "claude_ai", "claude_code"}, {std::nullopt, "claude_ai", "claude_ai"},
      {"", "claude_ai", "claude_ai"},        {std::nullopt, nullptr, "claude_code"},
      {std::nullopt, "", "claude_code"},     {std::nullopt, "desktop", "claude_code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.surface.value_or("<none>") + " / " + (c.environment ? c.environment : "unset"));
    if (c.environment) {
      // Overwrites any earlier value so each case sees only its own.
      setenv("NODREL_SURFACE", c.environment, 1);
    } else {
      unsetenv("NODREL_SURFACE");
    }
    EXPECT_EQ(resolveSurface(c.surface), c.want);
  }
}

}  // namespace
}  // namespace nodrel::server
