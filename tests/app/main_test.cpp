// Runs the built nodrel-app with a scratch HOME, as a user would.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/schema.h"
#include "tests/support/database_rows.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_home.h"

namespace nodrel {
namespace {

using testing::schemaDump;

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs init against an empty scratch HOME and checks three things: the exit status, a single
// stdout line naming the database path, and an empty stderr. It then checks that every name from
// schemaTableNames exists as a table. Extra tables would not fail this test.
TEST(NodrelAppInit, CreatesTheDataDirectoryAndEveryTable) {
  testing::TempHome home;
  auto run = testing::runApp({"init"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "initialised " + home.databasePath().string() + "\n");
  EXPECT_EQ(run.err, "");

  ASSERT_TRUE(std::filesystem::is_regular_file(home.databasePath()));
  auto c = db::Connection::open(home.databasePath());
  std::set<std::string> tables;
  for (const auto& row : c.query("SELECT name FROM sqlite_master WHERE type = 'table'")) {
    tables.insert(*db::textOf(row[0]));
  }
  // SCOPED_TRACE puts the table name in the failure message, so a missing table is reported by
  // name.
  for (const auto& name : db::schemaTableNames()) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(tables.count(name));
  }
}

// The XDG path contains a space, so the path must reach the program as one unsplit value. The
// database must land at <XDG_DATA_HOME>/Nodrel/nodrel.db, and the default data directory under
// HOME must not be created.
TEST(NodrelAppInit, FollowsXdgDataHome) {
  testing::TempHome home;  // restores XDG_DATA_HOME afterwards
  const auto xdg = home.path() / "xdg data";
  // The variable is set (overwriting any value) before runApp, so the child process inherits it.
  setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  auto run = testing::runApp({"init"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "initialised " + (xdg / "Nodrel/nodrel.db").string() + "\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(xdg / "Nodrel/nodrel.db"));
  EXPECT_FALSE(std::filesystem::exists(home.dataDirectory()));
}

// A second init must leave the schema dump identical and keep both user rows and the full-text
// entry.
TEST(NodrelAppInit, AgainChangesNothingAndLosesNothing) {
  testing::TempHome home;
  ASSERT_EQ(testing::runApp({"init"}).status, 0);
  std::vector<db::Row> before;
  {
    auto c = db::Connection::open(home.databasePath());
    c.run("INSERT INTO projects (id, name, path, created_at) VALUES ('P', 'app', '/app', 't')");
    c.run(
        "INSERT INTO memories (id, tier, body, created_at, last_accessed) "
        "VALUES ('m', 'episodic', 'kept', 't', 't')");
    // The full-text row takes the memory's rowid because the check below joins memories_fts to
    // memories on rowid.
    c.run(
        "INSERT INTO memories_fts(rowid, body, tags) "
        "SELECT rowid, body, '' FROM memories WHERE id = 'm'");
    // The dump is taken after the inserts, so the comparison covers a database that already holds
    // data.
    before = schemaDump(c);
  }
  auto run = testing::runApp({"init"});
  EXPECT_EQ(run.status, 0) << run.err;
  auto c = db::Connection::open(home.databasePath());
  EXPECT_EQ(schemaDump(c), before);
  EXPECT_EQ(c.scalar("SELECT name FROM projects WHERE id = 'P'"), db::Value("app"));
  EXPECT_EQ(c.scalar("SELECT m.body FROM memories_fts JOIN memories m ON m.rowid = "
                     "memories_fts.rowid WHERE memories_fts MATCH 'kept'"),
            db::Value("kept"));
}

// The server may have run before the app: it makes the file, session_context and nothing else.
TEST(NodrelAppInit, CompletesADatabaseTheServerStarted) {
  testing::TempHome home;
  // The data directory is made by hand, so opening with create can make the file inside it.
  std::filesystem::create_directories(home.dataDirectory());
  {
    // Only session_context is created. Its foreign keys name session_stats and projects, which do
    // not exist yet, and init has to supply them.
    auto c = db::Connection::open(home.databasePath(), {.create = true});
    c.exec(
        "CREATE TABLE IF NOT EXISTS session_context ( id TEXT PRIMARY KEY, session_id TEXT, "
        "project_id TEXT NOT NULL, surface TEXT NOT NULL, context_type TEXT NOT NULL "
        "CHECK(context_type IN ('decision', 'state', 'key_point', 'handoff')), content TEXT NOT "
        "NULL, created_at TEXT NOT NULL, FOREIGN KEY(session_id) REFERENCES session_stats(id) "
        "ON DELETE SET NULL, FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE "
        ");");
  }
  ASSERT_EQ(testing::runApp({"init"}).status, 0);
  auto c = db::Connection::open(home.databasePath());
  // A project row must exist because project_id is NOT NULL with a foreign key. session_id is
  // bound as NULL, so no session_stats row is needed.
  c.run("INSERT INTO projects (id, name, path, created_at) VALUES ('P', 'app', '/app', 't')");
  EXPECT_NO_THROW(
      c.run("INSERT INTO session_context (id, session_id, project_id, surface, "
            "context_type, content, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {db::text("C"), db::Null{}, db::text("P"), db::text("claude_code"),
             db::text("decision"), db::text("use WAL"), db::text("t")}));
}

// Each case leaves a junk file where init expects to work. Init must fail with one stderr line and
// leave the file byte-for-byte as it was.
TEST(NodrelAppInit, FailsWithoutTouchingWhatIsInTheWay) {
  struct Case {
    std::string name;
    bool fileAtDataDirectory;  // else: a database file that is not SQLite
  };
  const Case cases[] = {{"data directory is a file", true}, {"database is not SQLite", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    const std::string junk = "not a database, keep me\n";
    // In the first case the junk sits at the data directory's own path; in the second it sits at
    // the database path inside a real directory.
    const auto victim = c.fileAtDataDirectory ? home.dataDirectory() : home.databasePath();
    std::filesystem::create_directories(victim.parent_path());
    std::ofstream(victim, std::ios::binary) << junk;

    auto run = testing::runApp({"init"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // rfind at position 0 is a starts-with check for the program's prefix.
    EXPECT_EQ(run.err.rfind("nodrel-app: ", 0), 0u) << run.err;
    // Exactly one newline means the error is a single line.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(readFile(victim), junk);
  }
}

// Errors give status 2 with usage on stderr; help gives status 0 with usage on stdout. Command
// names are case-sensitive, so "INIT" is an error.
TEST(NodrelAppUsage, UnknownOrMissingCommandsPrintUsage) {
  testing::TempHome home;
  struct Case {
    std::vector<std::string> args;
    int status;
    bool usageOnStdout;
  };
  const Case cases[] = {
      {{}, 2, false},
      {{"bogus"}, 2, false},
      {{"init", "extra"}, 2, false},
      {{"INIT"}, 2, false},
      {{"--help"}, 0, true},
      // Every subcommand answers --help itself, and does nothing else.
      {{"init", "--help"}, 0, true},
      {{"list", "--help"}, 0, true},
      {{"list", "--limit", "3", "-h"}, 0, true},
      {{"forget", "--help"}, 0, true},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    auto run = testing::runApp(c.args);
    EXPECT_EQ(run.status, c.status);
    const std::string& usage = c.usageOnStdout ? run.out : run.err;
    // find equal to rfind means the usage text appears at most once; the next line requires that
    // it appears at all.
    EXPECT_EQ(usage.find("Usage: nodrel-app init"), usage.rfind("Usage: nodrel-app init"));
    EXPECT_NE(usage.find("Usage: nodrel-app init"), std::string::npos);
    // The stream that does not carry the usage text must stay empty.
    EXPECT_EQ((c.usageOnStdout ? run.err : run.out), "");
    // Nothing is created unless init ran.
    EXPECT_FALSE(std::filesystem::exists(home.dataDirectory()));
  }
}

}  // namespace
}  // namespace nodrel
