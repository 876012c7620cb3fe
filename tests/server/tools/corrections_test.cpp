// nodrel_save_correction and nodrel_save_standing_instruction through the server.
#include <gtest/gtest.h>

#include <string>

#include "platform/user_defaults.h"
#include "store/capacity.h"
#include "store/write_path.h"
#include "tests/support/server_session.h"
#include "tests/support/temp_home.h"

namespace nodrel {
namespace {

using nlohmann::json;

// Drives the correction and standing-instruction tools through testing::callTool against a
// temporary home, then reads back the rows they leave in corrections, standing_instructions,
// memories and projects and the log lines they write to the error stream. The fixture opens a
// database on that home so each test can inspect what the tool wrote, and holds the write state
// that store::writeMemory needs when a test seeds memories directly. hasLine looks for an exact
// whole-line match among collected error lines and checks the mirror log message. The tests cover
// the stored and mirrored fields, refused input leaving every table empty, a full store that still
// saves the correction, and global versus project-scoped instructions.
bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Members are built in declaration order, so home exists before db's initializer calls
// home.openDatabase().
class SavingCorrections : public ::testing::Test {
 protected:
  testing::TempHome home;
  db::Connection db = home.openDatabase();
  store::WriteState writes;

  // Tests that pass errLines use it to check the log lines written during the call.
  json call(const std::string& tool, const json& arguments,
            std::vector<std::string>* errLines = nullptr) {
    return testing::callTool(tool, arguments, errLines);
  }
  // A result that is not an integer becomes -1, so it fails every count comparison below instead
  // of passing as 0.
  std::int64_t count(const std::string& sql) { return db::integerOf(*db.scalar(sql)).value_or(-1); }
};

// The caller sends tagged content, a padded rationale and source "user"; the stored row has the
// tags removed, the rationale untrimmed and the source recorded as session_log.
TEST_F(SavingCorrections, StoresTheRowAndMirrorsItIntoMemories) {
  std::vector<std::string> err;
  const json first = call("nodrel_save_correction",
                          {{"project_path", "/work/app/"},
                           {"content", "Use <b>snake_case</b> for files"},
                           {"rationale", " house style "},
                           {"source", "user"},
                           {"surface", "cowork"}},
                          &err);
  // Stops here when the save failed, printing the whole response, because every later check reads
  // the row it should have made.
  ASSERT_EQ(first["success"], true) << first;
  EXPECT_EQ(first["status"], "pending");
  EXPECT_EQ(first["rationale"], " house style ");
  // Columns are read by position in this SELECT order: 0 id, 1 project_id, 2 content, 3 source, 4
  // status, 5 surface, 6 rationale, 7 created_at.
  auto row = db.query(
                   "SELECT id, project_id, content, source, status, surface, rationale, "
                   "created_at FROM corrections")
                 .at(0);
  EXPECT_EQ(row[0], db::Value(first["correction_id"].get<std::string>()));
  EXPECT_EQ(row[1], db::Value(first["project_id"].get<std::string>()));
  // The <b> tags are gone from the stored text although the tool was given them.
  EXPECT_EQ(row[2], db::Value(std::string("Use snake_case for files")));
  EXPECT_EQ(row[3], db::Value(std::string("session_log")));
  EXPECT_EQ(row[5], db::Value(std::string("cowork")));
  EXPECT_EQ(row[6], db::Value(std::string(" house style ")));
  EXPECT_EQ(row[7], db::Value(first["created_at"].get<std::string>()));
  // The project is named "app" from "/work/app/", so the trailing slash does not produce an empty
  // name.
  EXPECT_EQ(db.scalar("SELECT name FROM projects WHERE id = ?", {row[1]}),
            db::Value(std::string("app")));

  // The memory id is the hash of the cleaned content, so saving the same text again reaches the
  // same memory row.
  const std::string memoryID = store::memoryContentHash("Use snake_case for files");
  EXPECT_TRUE(hasLine(err, "[nodrel-mcp] correction mirrored to memories: " + memoryID));
  // The memory's project is "/work/app", without the trailing slash the caller gave.
  EXPECT_EQ(db.query("SELECT type, tags, importance, project FROM memories WHERE id = ?",
                     {db::text(memoryID)})
                .at(0),
            (db::Row{std::string("correction"), std::string("correction,session_log"),
                     std::int64_t{5}, std::string("/work/app")}));

  // Saved again: a second row, the same memory reinforced.
  const json second = call("nodrel_save_correction",
                           {{"project_path", "/work/app/"},
                            {"content", "Use <b>snake_case</b> for files"},
                            {"rationale", " \n "}},
                           &err);
  EXPECT_NE(second["correction_id"], first["correction_id"]);
  EXPECT_EQ(second["project_id"], first["project_id"]);
  // A whitespace-only rationale is dropped from the response and stored as NULL, unlike " house
  // style ", which was kept with its spaces.
  EXPECT_FALSE(second.contains("rationale"));
  EXPECT_TRUE(hasLine(err, "[nodrel-mcp] correction mirrored to memories: " + memoryID));
  EXPECT_EQ(count("SELECT COUNT(*) FROM corrections"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM corrections WHERE rationale IS NULL"), 1);
  // With one memory row, access_count 2 shows the second save reinforced it instead of adding a
  // duplicate.
  EXPECT_EQ(count("SELECT access_count FROM memories"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 1);
}

// The seeded Rule in project "/p" says the opposite of the correction, and exactly one contradicts
// link is expected between them.
TEST_F(SavingCorrections, LinksACorrectionToTheRulesItMayContradict) {
  store::writeMemory({.body = "Always deploy releases on Fridays after lunch",
                      .tier = store::MemoryTier::Semantic,
                      .project = "/p",
                      .type = store::MemoryType::Rule},
                     db, writes);
  const json result =
      call("nodrel_save_correction",
           {{"project_path", "/p"}, {"content", "Never deploy releases on Fridays"}});
  ASSERT_EQ(result["success"], true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memory_links WHERE link_type = 'contradicts'"), 1);
}

TEST_F(SavingCorrections, RefusalsWriteNothing) {
  // 1001 repetitions of "word " give 5005 characters, the count the last case's error reports,
  // just over the 5,000 limit.
  std::string longWords;
  for (int i = 0; i < 1001; ++i) longWords += "word ";
  struct Case {
    std::string tool;
    json arguments;
    std::string error;
  };
  const Case cases[] = {
      {"nodrel_save_correction",
       {{"content", "x"}},
       "project_path is required and must not be empty"},
      {"nodrel_save_correction",
       {{"project_path", "rel"}, {"content", "x"}},
       "project_path must be an absolute path"},
      {"nodrel_save_correction",
       {{"project_path", "/p"}},
       "content is required and must not be empty"},
      {"nodrel_save_correction",
       {{"project_path", "/p"}, {"content", "   "}},
       "Content rejected: Body is empty or whitespace-only"},
      {"nodrel_save_correction",
       {{"project_path", "/p"}, {"content", "a <i>onerror=</i>x"}},
       "Content rejected: Body contains dangerous embedded content: onerror=; Body contains HTML "
       "tags"},
      {"nodrel_save_correction",
       {{"project_path", "/p"}, {"content", "data:text/<i>html,x"}},
       "Content rejected: Body contains dangerous embedded content: data:text/html"},
      // Nothing is left once the tags are cleaned away.
      {"nodrel_save_correction",
       {{"project_path", "/p"}, {"content", "<b></b>"}},
       "Content rejected: Body is empty or whitespace-only"},
      // The rationale is shown with the correction in every later context: bounded and checked.
      {"nodrel_save_correction",
       {{"project_path", "/p"}, {"content", "x"}, {"rationale", std::string(10001, 'r')}},
       "rationale exceeds 10,000 character limit"},
      {"nodrel_save_correction",
       {{"project_path", "/p"}, {"content", "x"}, {"rationale", std::string("a\0b", 3)}},
       "rationale must not contain null bytes"},
      {"nodrel_save_correction",
       {{"project_path", "/p"}, {"content", "x"}, {"rationale", "see <i>onerror=</i>x"}},
       "Content rejected: Body contains dangerous embedded content: onerror=; Body contains HTML "
       "tags"},
      {"nodrel_save_standing_instruction",
       {{"project_path", "/p"}},
       "content is required and must not be empty"},
      {"nodrel_save_standing_instruction",
       {{"project_path", "rel"}, {"content", "x"}},
       "project_path must be an absolute path"},
      {"nodrel_save_standing_instruction",
       {{"content", longWords}},
       "Content rejected: Body exceeds 5,000 character limit (5005 chars)"},
  };
  // The trace cuts the dumped arguments to 60 characters so the long-text case does not flood the
  // output; the whole response must equal exactly success false plus the error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.arguments.dump().substr(0, 60));
    EXPECT_EQ(call(c.tool, c.arguments), json({{"success", false}, {"error", c.error}}));
  }
  // After all thirteen refusals, not even a projects row exists, so each refusal happens before
  // the project is created.
  EXPECT_EQ(count("SELECT COUNT(*) FROM corrections"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM standing_instructions"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 0);
}

// The seeded bodies are 2000 and 1000 characters, the same numbers as the active and cold budgets
// set below; the correction row is still saved while the memory mirror fails and is only logged.
TEST_F(SavingCorrections, AFullStoreStillSavesTheCorrection) {
  store::writeMemory({.body = std::string(2000, 'a')}, db, writes);
  store::writeMemory({.body = std::string(1000, 'c')}, db, writes);
  // Moves the 1000-character memory into the cold tier, so each tier holds one of the two seeded
  // memories.
  db.run("UPDATE memories SET tier = 'cold' WHERE body = ?", {db::text(std::string(1000, 'c'))});
  platform::UserDefaults::set(std::string(store::kActiveBudgetKey), 2000);
  platform::UserDefaults::set(std::string(store::kColdBudgetKey), 1000);
  std::vector<std::string> err;
  const json result = call("nodrel_save_correction",
                           {{"project_path", "/p"}, {"content", "Prefer early returns"}}, &err);
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM corrections"), 1);
  // Still two memories: the mirror added nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), 2);
  bool logged = false;
  for (const auto& line : err) {
    // rfind at position 0 tests for a prefix, because the logged message goes on after the
    // capacity sentence.
    logged |=
        line.rfind("[nodrel-mcp] memory mirror error (non-fatal): Nodrel is at capacity.", 0) == 0;
  }
  EXPECT_TRUE(logged);
}

// An empty project_path gives a global instruction with no project row; a path gives a
// project-scoped one that creates its project.
TEST_F(SavingCorrections, StandingInstructionsAreGlobalOrProjectScoped) {
  const json global = call("nodrel_save_standing_instruction",
                           {{"project_path", ""}, {"content", "Answer in <em>English</em>"}});
  ASSERT_EQ(global["success"], true) << global;
  EXPECT_EQ(global["scope_type"], "global");
  EXPECT_EQ(global["active"], true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 0);

  // Only the second call sees this surface; the first, made without it, records claude_code.
  setenv("NODREL_SURFACE", "claude_desktop", 1);
  const json scoped = call("nodrel_save_standing_instruction",
                           {{"project_path", "/srv/api"}, {"content", "Run make check"}});
  // Unset straight away so no later call inherits the surface.
  unsetenv("NODREL_SURFACE");
  EXPECT_EQ(scoped["scope_type"], "project");
  // ORDER BY scope_type sorts 'global' before 'project', so rows[0] is the global instruction.
  auto rows = db.query(
      "SELECT content, scope_type, project_id, source, surface, active FROM "
      "standing_instructions ORDER BY scope_type");
  ASSERT_EQ(rows.size(), 2u);
  // Instructions are stored as given: only corrections and notes are cleaned.
  EXPECT_EQ(rows[0],
            (db::Row{std::string("Answer in <em>English</em>"), std::string("global"), db::Null{},
                     std::string("session_log"), std::string("claude_code"), std::int64_t{1}}));
  EXPECT_EQ(rows[1][4], db::Value(std::string("claude_desktop")));
  EXPECT_EQ(db.scalar("SELECT path FROM projects WHERE id = ?", {rows[1][2]}),
            db::Value(std::string("/srv/api")));
}

}  // namespace
}  // namespace nodrel
