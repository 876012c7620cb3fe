/*
 * Tests the audit log, first through redactedParametersJSON alone and then through rows written by
 * whole server sessions in a temporary home. AuditThroughServer keeps its own connection and reads
 * the newest audit_log row after each runServer call answers. Every call, whether known, unknown
 * or rejected, must add exactly one row with its summary and scope, and its stored arguments must
 * be redacted. With a broken table the call still answers, and only error lines appear on stderr.
 */
#include "server/audit_log.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/server_session.h"
#include "tests/support/temp_home.h"

namespace nodrel::server {
namespace {

using nlohmann::json;
using testing::runServer;
using testing::toolCall;
using testing::toolResult;

TEST(RedactedParametersJSON, MasksSecretKeysAndCutsLongTextsAndArrays) {
  const std::string long1500(1500, 'c');
  std::string emoji1001;
  for (int i = 0; i < 1001; ++i) emoji1001 += "\xF0\x9F\x91\x8D";
  json fileNames = json::array();
  for (int i = 0; i < 200'000; ++i)
    fileNames.push_back("Sources/File" + std::to_string(i) + ".swift");
  // Masking matches substrings regardless of case, so monkey and keywords are masked for
  // containing key. It looks only at top-level keys, so the nested token survives.
  const json arguments = {{"content", long1500},
                          {"api_key", 12},
                          {"Password", "x"},
                          {"auth_token", json::array({1})},
                          {"monkey", "banana"},
                          {"keywords", "a b"},
                          {"notes", {{"token", "kept"}}},
                          {"exact", std::string(1000, 'e')},
                          {"thumbs", emoji1001},
                          {"big", json::array({std::string(5000, 'z')})},
                          {"few", json::array({"a.swift", 3, json::object()})},
                          {"files", fileNames}};
  auto text = redactedParametersJSON(arguments);
  ASSERT_TRUE(text.has_value());
  const json stored = json::parse(*text);
  EXPECT_EQ(stored["api_key"], "[REDACTED]");
  EXPECT_EQ(stored["Password"], "[REDACTED]");
  EXPECT_EQ(stored["auth_token"], "[REDACTED]");
  EXPECT_EQ(stored["monkey"], "[REDACTED]");
  EXPECT_EQ(stored["keywords"], "[REDACTED]");
  EXPECT_EQ(stored["notes"], json({{"token", "kept"}}));
  // Length counts characters: 1500 c's cut to 1000 plus an ellipsis, and exactly 1000 stay whole.
  // The 1001 four-byte emoji cut to 1000 characters, which is 4000 bytes.
  EXPECT_EQ(stored["content"], std::string(1000, 'c') + "\u2026");
  EXPECT_EQ(stored["exact"], std::string(1000, 'e'));
  EXPECT_EQ(stored["thumbs"], emoji1001.substr(0, 4000) + "\u2026");
  // Arrays keep the members that fit in 1000 characters and mark the cut with "…".
  EXPECT_EQ(stored["big"], json::array({"\u2026"}));
  EXPECT_EQ(stored["few"], arguments["few"]);
  const json& files = stored["files"];
  ASSERT_TRUE(files.is_array());
  EXPECT_EQ(files.back(), "\u2026");
  EXPECT_EQ(files[0], "Sources/File0.swift");
  // The budget applies to the dumped array, with five more allowed for the appended ellipsis
  // entry.
  EXPECT_LE(files.dump().size(), 1000u + 5u);
  // More than ten names survive, so the cut keeps a prefix instead of emptying the array the way
  // big was emptied.
  EXPECT_GT(files.size(), 10u);
  // Compact, keys sorted.
  EXPECT_EQ(text->find('\n'), std::string::npos);
  // With sorted keys, the capital P of Password sorts before every lower-case key, so the text
  // starts with it.
  EXPECT_EQ(text->rfind("{\"Password\":", 0), 0u);
}

class AuditThroughServer : public ::testing::Test {
 protected:
  testing::TempHome home;
  // Opened through the same TempHome the server sessions use, so it reads the rows they write.
  db::Connection db = home.openDatabase();

  db::Row lastRow() {
    // The column order fixes the indexes used below: 0 tool, 1 session, 2 summary, 3 scope, 4 and
    // 5 the two time columns, 6 parameters.
    auto rows = db.query(
        "SELECT tool_name, session_id, result_summary, impact_scope, timestamp, "
        "created_at, parameters_json FROM audit_log ORDER BY id DESC LIMIT 1");
    return rows.empty() ? db::Row{} : rows[0];
  }
};

TEST_F(AuditThroughServer, EveryCallLeavesOneRowWithItsSummaryAndScope) {
  struct Case {
    std::string tool;
    json arguments;
    std::string summary;
    db::Value scope;
  };
  // Reads and unknown tools carry no scope. Remember records the memories scope even when it
  // rejects a relative path, and an empty tool name counts as unknown.
  const Case cases[] = {
      {"nodrel_audit_log", json::object(), "read:audit", db::Null{}},
      {"no_such_tool", json::object(), "error:unknown_tool", db::Null{}},
      {"", json::object(), "error:unknown_tool", db::Null{}},
      {"nodrel_remember",
       {{"project_path", "/p"}, {"content", "Prefer tabs"}},
       "write:remember",
       std::string("memories")},
      {"nodrel_remember",
       {{"project_path", "relative"}, {"content", "x"}},
       "rejected",
       std::string("memories")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.arguments.dump());
    // Counting before and after each session shows that each call adds one row, not merely that
    // some row exists.
    const std::int64_t before = db::integerOf(*db.scalar("SELECT COUNT(*) FROM audit_log")).value();
    auto session = runServer({toolCall(1, c.tool, c.arguments)});
    ASSERT_EQ(session.responses.size(), 1u);
    EXPECT_EQ(db::integerOf(*db.scalar("SELECT COUNT(*) FROM audit_log")).value(), before + 1);
    const db::Row row = lastRow();
    EXPECT_EQ(row[0], db::Value(c.tool));
    EXPECT_EQ(row[2], db::Value(c.summary));
    EXPECT_EQ(row[3], c.scope);
    // Both time columns of a row must hold the same value.
    EXPECT_EQ(row[4], row[5]);
  }
  auto unknown = runServer({toolCall(1, "no_such_tool", json::object())});
  EXPECT_EQ(toolResult(unknown.responses[0]), json({{"error", "Unknown tool: no_such_tool"}}));
}

TEST_F(AuditThroughServer, RowKeepsTheWholeArgumentsObjectRedacted) {
  // session_id in the arguments fills its own column, yet the surface key still appears in
  // parameters, so the whole object is stored.
  runServer({toolCall(1, "nodrel_remember",
                      {{"project_path", "/p"},
                       {"content", "Keep commits small"},
                       {"surface", "cowork"},
                       {"session_id", "S-1"},
                       {"token", "hunter2"}})});
  const db::Row row = lastRow();
  EXPECT_EQ(row[1], db::Value(std::string("S-1")));
  const json parameters = json::parse(*db::textOf(row[6]));
  EXPECT_EQ(parameters["surface"], "cowork");
  EXPECT_EQ(parameters["token"], "[REDACTED]");
}

TEST(AuditWithoutTable, FailuresAreLoggedAndTheCallStillAnswers) {
  testing::TempHome home;
  // The server makes missing tables, so the table is replaced by a view of nothing, which fails
  // every statement as a missing table would.
  home.openDatabase().exec(
      "DROP TABLE audit_log; CREATE VIEW audit_log AS SELECT * FROM audit_log_gone;");
  // The audit read still answers, with an empty page and zero counts.
  auto session = runServer({toolCall(1, "nodrel_audit_log", json::object())});
  ASSERT_EQ(session.responses.size(), 1u);
  EXPECT_EQ(toolResult(session.responses[0]),
            json({{"entries", json::array()}, {"count", 0}, {"total", 0}}));
  // Only the prefix is fixed, since the database error text after it varies.
  auto has = [&](const std::string& prefix) {
    for (const auto& line : session.errLines) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  };
  // The read, the count and the audit insert each fail on their own, and each writes its own line.
  EXPECT_TRUE(has("[nodrel-mcp] getAuditLog error: "));
  EXPECT_TRUE(has("[nodrel:audit] count failed: "));
  EXPECT_TRUE(has("[nodrel:audit] insert failed: "));
}

}  // namespace
}  // namespace nodrel::server
