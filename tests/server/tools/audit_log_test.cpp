// The audit log as the assistant reads it through the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/server_session.h"
#include "tests/support/temp_home.h"

namespace nodrel::server {
namespace {

using nlohmann::json;
using testing::runServer;
using testing::toolCall;
using testing::toolResult;

// Each test gets a scratch home and a connection to its database. Rows are written directly before
// any server run reads them.
class AuditLogReading : public ::testing::Test {
 protected:
  testing::TempHome home;
  db::Connection db = home.openDatabase();
};

TEST_F(AuditLogReading, ReadingClampsTheLimitAndFiltersBySession) {
  // Rows within one millisecond share a timestamp: the newest must still come first.
  for (int i = 0; i < 120; ++i) {
    // All 120 rows share one timestamp. Even i get session "even" and odd i get NULL, so a session
    // filter for "even" matches exactly 60 rows.
    db.run(
        "INSERT INTO audit_log (timestamp, session_id, tool_name, created_at) VALUES "
        "('2026-01-01T00:00:00.000+0000', ?, ?, '2026-01-01T00:00:00.000+0000')",
        {i % 2 == 0 ? db::Value(std::string("even")) : db::Value(db::Null{}),
         db::Value("t" + std::to_string(i))});
  }
  // A row with an unparseable timestamp and a NULL created_at, tool name "bad"; the reads below
  // expect it never to be listed.
  db.run(
      "INSERT INTO audit_log (timestamp, tool_name, created_at) VALUES ('0 not a time', 'bad', "
      "NULL)");
  struct Case {
    json arguments;
    std::size_t count;
  };
  // The default is 20, limits under 1 become 1 and limits over 100 become 100. A string or a
  // fractional number is ignored and falls back to 20, but 3.0 counts as 3. An empty session_id
  // filters nothing.
  const Case cases[] = {
      {json::object(), 20},
      {{{"limit", 0}}, 1},
      {{{"limit", -5}}, 1},
      {{{"limit", 500}}, 100},
      {{{"limit", "50"}}, 20},
      {{{"limit", 3.0}}, 3},
      {{{"limit", 2.5}}, 20},
      {{{"session_id", ""}}, 20},
      {{{"session_id", "even"}, {"limit", 100}}, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    auto session = runServer({toolCall(1, "nodrel_audit_log", c.arguments)});
    const json result = toolResult(session.responses[0]);
    // The result holds exactly entries, count and total, and count always equals the number of
    // entries returned.
    EXPECT_EQ(result.size(), 3u);
    EXPECT_EQ(result["entries"].size(), c.count);
    EXPECT_EQ(result["count"], c.count);
    // total counts rows beyond the limit, at least the 121 inserted; the greater-or-equal check
    // leaves room for rows logged by the server run itself.
    EXPECT_GE(result["total"].get<int>(), 121);
  }
  auto session = runServer({toolCall(1, "nodrel_audit_log", {{"limit", 100}})});
  const json entries = toolResult(session.responses[0])["entries"];
  // The first entry is this call's own predecessor rows' newest: t119, then t118, ...
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e["tool_name"].get<std::string>());
  auto t119 = std::find(names.begin(), names.end(), "t119");
  ASSERT_NE(t119, names.end());
  // Equal timestamps leave insertion order to break the tie, so t118 must follow t119 directly.
  EXPECT_EQ(*(t119 + 1), "t118");
  EXPECT_EQ(std::find(names.begin(), names.end(), "bad"), names.end());
  const json& entry = entries[static_cast<std::size_t>(t119 - names.begin())];
  // The NULL session and the unset result_summary and impact_scope come out as empty strings. The
  // id is taken from the entry itself because its value is not fixed by the test.
  EXPECT_EQ(entry, json({{"id", entry["id"]},
                         {"timestamp", "2026-01-01T00:00:00.000+0000"},
                         {"session_id", ""},
                         {"tool_name", "t119"},
                         {"result_summary", ""},
                         {"impact_scope", ""}}));
}

}  // namespace
}  // namespace nodrel::server
