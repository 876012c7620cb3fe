// `nodrel statusline` as the host's status line runs it.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/commands/status_rows.h"
#include "tests/support/run_program.h"
#include "tests/support/server_session.h"
#include "tests/support/temp_home.h"

namespace nodrel {
namespace {

using testing::addMemory;
using testing::addProject;

// With no database the line uses the hollow marker and still exits 0, even though the stdin
// payload names a directory.
TEST(Statusline, WithoutADatabase) {
  testing::TempHome home;
  auto run = testing::runNodrel({"statusline"}, "{\"cwd\": \"/p\"}");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "\u25cb Nodrel \u00b7 no database\n");
}

// app counts 2 because memory 3 is deleted. lib shows the singular "1 memory", and deep has a
// project but no memories, so it prints "0 memories".
TEST(Statusline, FindsTheProjectOfTheDirectory) {
  testing::TempHome home;
  {
    auto db = home.openDatabase();
    addProject(db, "/work/app", "app");
    addProject(db, "/work/lib", "lib");
    addProject(db, "/deep/a/b", "deep");
    addProject(db, "/top", "top");
    addMemory(db, "1", "episodic", "/work/app");
    addMemory(db, "2", "semantic", "/work/app");
    addMemory(db, "3", "cold", "/work/app", /*deleted=*/true);
    addMemory(db, "4", "episodic", "/work/lib");
  }
  const std::string app = "\u25cf Nodrel \u00b7 app \u00b7 2 memories\n";
  const std::string lib = "\u25cf Nodrel \u00b7 lib \u00b7 1 memory\n";
  const std::string deep = "\u25cf Nodrel \u00b7 deep \u00b7 0 memories\n";
  const std::string none = "\u25cb Nodrel \u00b7 no project match\n";
  // PWD is the last fallback when neither --cwd nor a usable stdin payload names a directory, so
  // every case that expects lib depends on this value.
  setenv("PWD", "/work/lib", 1);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string want;
  };
  // The expected result is app: workspace.current_dir wins over cwd, and its subdirectory
  // /work/app/src still finds the project above it.
  const std::string payload =
      R"({"workspace": {"current_dir": "/work/app/src"}, "cwd": "/work/lib"})";
  // Precedence the cases pin down: the first --cwd wins, a bare --cwd falls to stdin, and
  // non-object or non-JSON input falls to PWD. The parent walk from /deep/a/b/c/d/e tries e, d, c,
  // then reaches /deep/a/b on the fourth lookup. From /top/a/b/c/d, /top would only come on the
  // fifth lookup, so nothing matches.
  const Case cases[] = {
      {{"--cwd", "/work/app"}, "not even json", app},  // stdin is not read
      {{"--cwd", "/work/app", "--cwd", "/work/lib"}, "", app},
      {{"--cwd"}, payload, app},
      {{}, payload, app},
      {{}, R"({"cwd": "/work/app"})", app},
      {{}, R"({"workspace": "x", "cwd": "/work/app"})", app},
      {{}, "", lib},  // falls back to PWD
      {{}, "not json", lib},
      {{}, R"(["/work/app"])", lib},
      {{"--cwd", "/deep/a/b/c/d/e"}, "", deep},  // the fourth lookup
      {{"--cwd", "/top/a/b/c/d"}, "", none},     // would be the fifth
      {{"--cwd", "/work/app/"}, "", app},        // one project however the directory is spelt
      {{"--cwd", "/work/./lib//"}, "", lib},
      {{"--cwd", ""}, "", none},
      {{"--cwd", "/"}, "", none},
  };
  for (const Case& c : cases) {
    // The input is traced only when it has lines, so empty-input cases add no noise.
    SCOPED_TRACE(testing::splitLines(c.input).empty() ? "" : c.input);
    std::vector<std::string> args = {"statusline"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = testing::runNodrel(args, c.input);
    EXPECT_EQ(run.status, 0);
    // The last argument identifies which --cwd case failed.
    EXPECT_EQ(run.out, c.want) << (c.args.empty() ? "" : c.args.back());
  }
  // The variable is cleared so that later tests in this process do not inherit /work/lib.
  unsetenv("PWD");
}

// Memories the remember tool or the hooks stored register no project; the status line counts
// them for their directory, as the session start does, and still matches nothing elsewhere.
TEST(Statusline, CountsAProjectThatOnlyRemembered) {
  testing::TempHome home;
  home.openDatabase();
  // Both memories are stored through the server, under the same directory spelt with and without a
  // trailing slash.
  const auto served = testing::runServer(
      {testing::toolCall(1, "nodrel_remember",
                         {{"project_path", "/work/notes"}, {"content", "Ship on Thursdays."}}),
       testing::toolCall(
           2, "nodrel_remember",
           {{"project_path", "/work/notes/"}, {"content", "Tag releases by date."}})});
  ASSERT_EQ(served.responses.size(), 2u);
  {
    auto db = home.openDatabase();
    // No projects row exists, so the status line must name the directory from the memories' own
    // project path and count both under it.
    ASSERT_EQ(db::integerOf(*db.scalar("SELECT COUNT(*) FROM projects")), 0);
  }
  struct Case {
    std::string cwd;
    std::string want;
  };
  // A remembered-only directory matches its exact path, with or without a trailing slash, but not
  // a subdirectory. This differs from registered projects, which are found from below.
  const Case cases[] = {
      {"/work/notes", "\u25cf Nodrel \u00b7 notes \u00b7 2 memories\n"},
      {"/work/notes/", "\u25cf Nodrel \u00b7 notes \u00b7 2 memories\n"},
      {"/work/notes/src", "\u25cb Nodrel \u00b7 no project match\n"},
      {"/work/other", "\u25cb Nodrel \u00b7 no project match\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd);
    const auto run = testing::runNodrel({"statusline", "--cwd", c.cwd});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.want);
  }
}

}  // namespace
}  // namespace nodrel
