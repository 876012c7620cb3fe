// nodrel_save_context through the server.
#include <gtest/gtest.h>

#include <string>

#include "store/write_path.h"
#include "tests/support/server_session.h"
#include "tests/support/temp_home.h"

namespace nodrel {
namespace {

using nlohmann::json;

// Fixture that drives nodrel_save_context through the server and reads its effects straight from
// the database; home is declared before db because db is opened on home's database and members are
// initialised in declaration order.
class SavingContext : public ::testing::Test {
 protected:
  testing::TempHome home;
  db::Connection db = home.openDatabase();

  // Calls the tool with the given arguments; when errLines is given it receives the lines the call
  // wrote to its error output, which the tests search for exact log lines.
  json save(const json& arguments, std::vector<std::string>* errLines = nullptr) {
    return testing::callTool("nodrel_save_context", arguments, errLines);
  }
  // Reads one integer from the query's single row and gives -1 when the value is not an integer,
  // so a wrong column type cannot pass as a count; the query must return a row.
  std::int64_t count(const std::string& sql) { return db::integerOf(*db.scalar(sql)).value_or(-1); }
};

// Only decision, handoff and state are kept as given, with exact case; Decision, summary and an
// absent type all become key_point in the reply, the session_context row and the mirrored memory.
TEST_F(SavingContext, KindsOutsideTheFourBecomeKeyPoints) {
  // contextType is JSON so that null can stand for leaving the argument out.
  struct Case {
    json contextType;
    std::string kind;
    std::string memoryType;
  };
  const Case cases[] = {
      {"decision", "decision", "decision"},  {"handoff", "handoff", "handoff"},
      {"state", "state", "state"},           {"Decision", "key_point", "key_point"},
      {"summary", "key_point", "key_point"}, {nullptr, "key_point", "key_point"}};
  // Each case saves different content, because the mirrored memory is keyed by a hash of its
  // content and equal contents would land on one memory.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contextType.dump());
    json arguments = {{"project_path", "/work/app"}, {"content", "note " + std::to_string(n++)}};
    // A null case omits context_type entirely rather than sending JSON null.
    if (!c.contextType.is_null()) arguments["context_type"] = c.contextType;
    const json result = save(arguments);
    ASSERT_EQ(result["success"], true) << result;
    EXPECT_EQ(result["context_type"], c.kind);
    const std::string body = arguments["content"];
    // The memory's id is the content hash of the body, its type is the resolved memory type, and
    // its tags column holds the resolved kind alone.
    EXPECT_EQ(db.query("SELECT type, tags FROM memories WHERE id = ?",
                       {db::text(store::memoryContentHash(body))})
                  .at(0),
              (db::Row{c.memoryType, c.kind}));
    EXPECT_EQ(db.scalar("SELECT context_type FROM session_context WHERE id = ?",
                        {db::text(result["context_id"].get<std::string>())}),
              db::Value(c.kind));
  }
  // All six saves name one project path, so the project row is made once and then reused.
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 1);
}

// A context row links a session only when a session_stats row with that id exists, while the
// memory keeps the id as given and is NULL only for an empty one.
TEST_F(SavingContext, SessionsLinkOnlyToKnownSessions) {
  // An empty session id is no session.
  const json saved = save({{"project_path", "/p"},
                           {"content", "Halfway through the migration"},
                           {"context_type", "state"},
                           {"session_id", ""}});
  ASSERT_EQ(saved["success"], true);
  // The empty string is stored as NULL in both the context row and the memory.
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_context WHERE session_id IS NULL"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories WHERE source_session IS NULL"), 1);

  // Registers S1 under the project the first save created, using the project_id from its reply, so
  // the next save has a known session to link to.
  db.run(
      "INSERT INTO session_stats (id, project_id, session_date) VALUES ('S1', ?, "
      "'2026-01-01')",
      {db::text(saved["project_id"].get<std::string>())});
  const json linked = save({{"project_path", "/p"},
                            {"content", "Handing over to review"},
                            {"context_type", "handoff"},
                            {"session_id", "S1"}});
  ASSERT_EQ(linked["success"], true) << linked;
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories WHERE source_session = 'S1'"), 1);

  // A session the database does not know: the note is kept without the link, and its memory
  // still names the session.
  const json unknown = save(
      {{"project_path", "/p"}, {"content", "Note of an unknown session"}, {"session_id", "NOPE"}});
  ASSERT_EQ(unknown["success"], true) << unknown;
  // The context row drops the unknown id to NULL but keeps its content.
  EXPECT_EQ(db.query("SELECT session_id, content FROM session_context WHERE id = ?",
                     {db::text(unknown["context_id"].get<std::string>())}),
            (std::vector<db::Row>{{db::Null{}, "Note of an unknown session"}}));
  EXPECT_EQ(db.scalar("SELECT source_session FROM memories WHERE body = ?",
                      {db::text("Note of an unknown session")}),
            db::Value("NOPE"));
  // Of the three saves, only the one naming S1 links its context row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_context WHERE session_id = 'S1'"), 1);
}

TEST_F(SavingContext, ASessionIdAbove200CharactersIsRefused) {
  // Exactly at the limit: accepted and stored whole.
  const std::string longest(200, 's');
  const json kept = save({{"project_path", "/p"}, {"content", "Kept"}, {"session_id", longest}});
  ASSERT_EQ(kept["success"], true) << kept;
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories WHERE length(source_session) = 200"), 1);

  // Far over the limit; the size also shows that the audit row cuts the parameters it records.
  const json refused = save({{"project_path", "/p"},
                             {"content", "Refused"},
                             {"session_id", std::string(1'000'000, 's')}});
  EXPECT_EQ(refused,
            json({{"success", false}, {"error", "session_id exceeds 200 character limit"}}));
  // The refusal writes neither a context row nor a memory, leaving only the earlier save's.
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_context"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), 1);
  // The audit row of the refusal keeps no session, and its parameters stay cut.
  EXPECT_EQ(db.query("SELECT session_id, result_summary, length(parameters_json) < 2000 "
                     "FROM audit_log ORDER BY id DESC LIMIT 1"),
            (std::vector<db::Row>{{db::Null{}, "rejected", std::int64_t{1}}}));
}

// A database failure reaches the caller with SQLite's result code beside its message.
TEST_F(SavingContext, ADatabaseFailureCarriesSQLitesCode) {
  // Makes every insert into session_context abort inside SQLite, so the save fails after its
  // arguments have passed.
  db.exec(
      "CREATE TRIGGER closed BEFORE INSERT ON session_context "
      "BEGIN SELECT RAISE(ABORT, 'notes are closed'); END;");
  std::vector<std::string> err;
  const json result = save({{"project_path", "/p"}, {"content", "Refused by the trigger"}}, &err);
  // 1811: SQLITE_CONSTRAINT_TRIGGER.
  EXPECT_EQ(result, json({{"success", false}, {"error", "SQLite error 1811: notes are closed"}}));
  // The same message is also logged under the saveContext error prefix.
  EXPECT_NE(std::find(err.begin(), err.end(),
                      "[nodrel-mcp] saveContext error: SQLite error 1811: notes are closed"),
            err.end());
}

TEST_F(SavingContext, SavedTwiceGivesTwoRowsAndOneMemory) {
  const json arguments = {
      {"project_path", "/p"}, {"content", "We chose SQLite"}, {"context_type", "decision"}};
  std::vector<std::string> first, second;
  save(arguments, &first);
  save(arguments, &second);
  const std::string line =
      "[nodrel-mcp] context mirrored to memories: " + store::memoryContentHash("We chose SQLite");
  // Each call logs the mirroring line with the same hash, the second call included.
  EXPECT_NE(std::find(first.begin(), first.end(), line), first.end());
  EXPECT_NE(std::find(second.begin(), second.end(), line), second.end());
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_context"), 2);
  // Only one memory row exists, and its access_count of 2 shows the second save touched it instead
  // of adding another.
  EXPECT_EQ(count("SELECT access_count FROM memories"), 2);

  // A missing project_path and whitespace-only content are both refused.
  for (const json& bad : {json{{"content", "x"}}, json{{"project_path", "/p"}, {"content", " "}}}) {
    const json result = save(bad);
    EXPECT_EQ(result["success"], false) << bad;
  }
  EXPECT_EQ(save({{"content", "x"}})["error"], "project_path is required");
  // Refused calls add no context rows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_context"), 2);
}

}  // namespace
}  // namespace nodrel
