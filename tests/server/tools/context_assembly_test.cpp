// nodrel_get_skills and nodrel_get_context as a host sees them: the companion's rows inserted
// into a scratch HOME, the server fed tool calls over a pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "codeintel/code_generation.h"
#include "codeintel/code_ingestion_service.h"
#include "db/schema.h"
#include "platform/time.h"
#include "server/tools/context_sections.h"
#include "store/recall.h"
#include "store/session_start_ranking.h"
#include "store/write_path.h"
#include "tests/support/server_session.h"
#include "tests/support/temp_home.h"

namespace nodrel {
namespace {

using nlohmann::json;
using testing::runServer;
using testing::toolCall;
using testing::toolResult;

// Note the server adds when no registered project matches. The comparison is byte for byte, dash
// included.
constexpr const char* kNotRegistered =
    "Project not registered in Nodrel — showing global skills only";
// The whole efficiency_insight section when no project resolves: this summary only, with no period
// or counts.
constexpr const char* kNoEfficiency = "No project registered — no efficiency data available";

// Every call's tool result, in order.
std::vector<json> callAll(const std::vector<std::pair<std::string, json>>& calls,
                          std::vector<std::string>* errLines = nullptr) {
  // Numbers the requests from 1, runs all calls in one server process and turns each response into
  // its tool result, in call order. When errLines is given, the server's stderr lines are copied
  // into it.
  std::vector<std::string> lines;
  int id = 1;
  for (const auto& [tool, arguments] : calls) lines.push_back(toolCall(id++, tool, arguments));
  auto session = runServer(lines);
  // EXPECT, not ASSERT, so the results that did arrive are still returned; callers assert the size
  // before indexing.
  EXPECT_EQ(session.responses.size(), calls.size()) << session.rawOut;
  std::vector<json> results;
  for (const auto& response : session.responses) results.push_back(toolResult(response));
  if (errLines) *errLines = session.errLines;
  return results;
}

// Collects one string field of each entry in order, "id" by default, so whole orderings compare in
// one check. get throws when an entry lacks the key or holds a non-string.
std::vector<std::string> names(const json& list, const char* key = "id") {
  std::vector<std::string> out;
  for (const auto& entry : list) out.push_back(entry[key].get<std::string>());
  return out;
}

// Each test gets a scratch home, an open connection and the write state that store::writeMemory
// needs. The helpers below insert rows with plain SQL so each test controls every column.
class ContextAssembly : public ::testing::Test {
 protected:
  testing::TempHome home;
  db::Connection db = home.openDatabase();
  store::WriteState writes;

  // context_summary defaults to NULL and last_active_at to an empty string, not NULL.
  void project(const std::string& id, const std::string& name, const std::string& path,
               const db::Value& summary = db::Null{}, const std::string& lastActive = "") {
    db.run(
        "INSERT INTO projects (id, name, path, context_summary, created_at, last_active_at) "
        "VALUES (?, ?, ?, ?, '2026-01-01T00:00:00.000+0000', ?)",
        {db::text(id), db::text(name), db::text(path), summary, db::text(lastActive)});
  }
  // display_name is always NULL and use_count always 3. learnedFrom and appliesTo are stored as
  // empty strings when omitted, so "not set" is never NULL here.
  void skill(const std::string& id, const std::string& scope, const db::Value& keywords,
             double confidence, const std::string& learnedFrom = "",
             const std::string& appliesTo = "") {
    db.run(
        "INSERT INTO skills (id, name, display_name, description, content, trigger_keywords, "
        "scope, confidence, use_count, learned_from, applies_to) "
        "VALUES (?, ?, NULL, 'd', 'c', ?, ?, ?, 3, ?, ?)",
        {db::text(id), db::text("name-" + id), keywords, db::text(scope), confidence,
         db::text(learnedFrom), db::text(appliesTo)});
  }
  // Global instructions pass an empty projectID. active defaults to 1, and 0 marks an inactive
  // row.
  void instruction(const std::string& id, const std::string& scope, const std::string& projectID,
                   const std::string& createdAt, int active = 1) {
    db.run(
        "INSERT INTO standing_instructions (id, content, scope_type, project_id, source, "
        "active, created_at) VALUES (?, 'do it', ?, ?, 'user', ?, ?)",
        {db::text(id), db::text(scope), db::text(projectID), std::int64_t{active},
         db::text(createdAt)});
  }
  // Every correction is active and from session_log. rationale is passed as a Value, so tests can
  // store NULL, an empty string or text.
  void correction(const std::string& id, const std::string& projectID, const std::string& createdAt,
                  const db::Value& rationale) {
    db.run(
        "INSERT INTO corrections (id, project_id, content, source, status, rationale, "
        "created_at) VALUES (?, ?, 'fix', 'session_log', 'active', ?, ?)",
        {db::text(id), db::text(projectID), rationale, db::text(createdAt)});
  }
  // tool_calls and correction_count take any Value, so tests can store malformed JSON, NULL or
  // non-numeric text and see how the sums treat them.
  void sessionStats(const std::string& id, const std::string& projectID, const std::string& date,
                    const db::Value& toolCalls, const db::Value& corrections) {
    db.run(
        "INSERT INTO session_stats (id, project_id, session_date, tool_calls, "
        "correction_count) VALUES (?, ?, ?, ?, ?)",
        {db::text(id), db::text(projectID), db::text(date), toolCalls, corrections});
  }
};

// A registered path gets the global skills, the skills learned from its project and those whose
// applies_to names it, ordered by confidence from high to low (0.9, 0.5, 0.4, 0.2). "other" is
// learned from P2 and applies to P3, so it is left out.
TEST_F(ContextAssembly, SkillsForRegisteredAndUnregisteredPaths) {
  project("P1", "alpha", "/Users/dev/alpha");  // NULL context summary
  skill("global-low", "global", db::text("[]"), 0.2);
  skill("global-high", "global", db::text("[]"), 0.9);
  skill("learned", "project", db::text("[]"), 0.5, "P1");
  // applies_to is a comma list, and P1 sitting between other ids must still match.
  skill("applies", "project", db::text("[]"), 0.4, "", "P0,P1,P2");
  skill("other", "project", db::text("[]"), 0.99, "P2", "P3");
  instruction("g-old", "global", "", "2026-01-01T00:00:00.000+0000");
  instruction("g-new", "global", "", "2026-01-02T00:00:00.000+0000");
  instruction("p1", "project", "P1", "2026-01-03T00:00:00.000+0000");
  instruction("p1-off", "project", "P1", "2026-01-04T00:00:00.000+0000", 0);
  instruction("p2", "project", "P2", "2026-01-05T00:00:00.000+0000");

  auto results = callAll({{"nodrel_get_skills", {{"project_path", "/Users/dev/alpha"}}},
                          {"nodrel_get_skills", {{"project_path", "/Users/dev/unknown"}}}});
  ASSERT_EQ(results.size(), 2u);

  const json& registered = results[0];
  EXPECT_EQ(names(registered["skills"]),
            (std::vector<std::string>{"global-high", "learned", "applies", "global-low"}));
  // Only active instructions of P1 and global ones, in the order p1, g-new, g-old, which follows
  // created_at from newest to oldest. p1-off is inactive and p2 belongs to another project.
  EXPECT_EQ(names(registered["standing_instructions"]),
            (std::vector<std::string>{"p1", "g-new", "g-old"}));
  EXPECT_EQ(registered["project_name"], "alpha");
  // A NULL context summary comes out as an empty string; the note is absent because the path is
  // registered.
  EXPECT_EQ(registered["project_context"], "");
  EXPECT_FALSE(registered.contains("note"));
  const json& first = registered["skills"][0];
  // The NULL display_name is likewise turned into an empty string.
  EXPECT_EQ(first["display_name"], "");
  EXPECT_EQ(first["use_count"], 3);
  EXPECT_DOUBLE_EQ(first["confidence"].get<double>(), 0.9);
  // An instruction entry carries exactly these four fields; project_id, active and created_at are
  // not shown.
  EXPECT_EQ(
      registered["standing_instructions"][0],
      json({{"id", "p1"}, {"content", "do it"}, {"scope_type", "project"}, {"source", "user"}}));

  const json& unregistered = results[1];
  EXPECT_EQ(names(unregistered["skills"]), (std::vector<std::string>{"global-high", "global-low"}));
  EXPECT_EQ(names(unregistered["standing_instructions"]),
            (std::vector<std::string>{"g-new", "g-old"}));
  EXPECT_EQ(unregistered["project_name"], "");
  EXPECT_EQ(unregistered["project_context"], "");
  EXPECT_EQ(unregistered["note"], kNotRegistered);
}

// A skill is kept when some word of the trimmed trigger contains one of its keywords, ignoring
// case. Keyword texts that are NULL, not JSON, a JSON object or an array with a non-string element
// never match. Kept skills stay in confidence order.
TEST_F(ContextAssembly, TriggerKeepsSkillsWhoseKeywordSomeWordContains) {
  skill("test", "global", db::text(R"(["Test"])"), 0.9);
  skill("testing", "global", db::text(R"(["testing"])"), 0.8);
  skill("null-keywords", "global", db::Null{}, 0.7);
  skill("not-json", "global", db::text("test, fix"), 0.6);
  skill("object", "global", db::text(R"({"a": "fix"})"), 0.5);
  skill("mixed-array", "global", db::text(R"(["fix", 1])"), 0.4);
  skill("fix", "global", db::text(R"(["fix"])"), 0.3);

  struct Case {
    json trigger;  // null: the argument is left out
    std::vector<std::string> want;
  };
  const std::vector<std::string> all = {
      "test", "testing", "null-keywords", "not-json", "object", "mixed-array", "fix"};
  // Traced: "Fix Tests" has the words fix and tests. tests contains "test" but not "testing", so
  // test and fix are kept. An empty trigger counts as none and returns all skills, while all-blank
  // text is a trigger with no words and returns none.
  const std::vector<Case> cases = {
      {"Fix Tests", {"test", "fix"}},
      {"  TESTING  ", {"test", "testing"}},
      {"   ", {}},
      {"", all},
      {nullptr, all},
      {42, all},  // not a string: absent
      {"unrelated", {}},
  };
  std::vector<std::pair<std::string, json>> calls;
  for (const auto& c : cases) {
    json arguments = {{"project_path", "/nowhere"}};
    // A null trigger in the table means the argument is left out altogether.
    if (!c.trigger.is_null()) arguments["trigger"] = c.trigger;
    calls.emplace_back("nodrel_get_skills", arguments);
  }
  auto results = callAll(calls);
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].trigger.dump());
    EXPECT_EQ(names(results[i]["skills"]), cases[i].want);
  }
  // results[4] is the call with no trigger. Every skill except test, testing and fix has
  // unreadable keywords, and those come back as an empty trigger_keywords array.
  for (const auto& entry : results[4]["skills"]) {
    if (entry["id"] != "test" && entry["id"] != "testing" && entry["id"] != "fix") {
      EXPECT_EQ(entry["trigger_keywords"], json::array()) << entry["id"];
    }
  }
}

TEST_F(ContextAssembly, ProjectTextResolvesByNameOrPathAndListsKnownProjectsOtherwise) {
  project("PA", "alpha", "/Users/dev/alpha", db::text("Alpha summary"), "2026-01-05");
  project("PW", "/weird", "/Users/dev/weird", db::Null{}, "2026-01-04");
  // 21 extra projects, each last active earlier than alpha and /weird. Days under 10 are
  // zero-padded so text order follows day order, which puts extra20 latest among them.
  for (int i = 0; i < 21; ++i) {
    const std::string n = std::to_string(i);
    project("X" + n, "extra" + n, "/Users/dev/extra" + n, db::Null{},
            "2025-12-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1));
  }
  correction("c1", "PA", "2026-01-01T00:00:00.000+0000", db::Null{});

  struct Case {
    std::string requested;
    std::string name;
    std::string path;
    std::string matchedBy;
  };
  // A project text may name a project or its path, and matched_by tells which. "/weird" is a name
  // that begins with a slash and still matches by name.
  const std::vector<Case> cases = {
      {"alpha", "alpha", "/Users/dev/alpha", "name"},
      {"/Users/dev/alpha", "alpha", "/Users/dev/alpha", "path"},
      {"/weird", "/weird", "/Users/dev/weird", "name"},
  };
  std::vector<std::pair<std::string, json>> calls;
  for (const auto& c : cases) {
    // project_path points at extra3 every time, so a resolved name or path different from it shows
    // the project text overrides the path.
    calls.emplace_back("nodrel_get_context",
                       json{{"project_path", "/Users/dev/extra3"}, {"project", c.requested}});
  }
  calls.emplace_back("nodrel_get_context",
                     json{{"project_path", "/Users/dev/alpha"}, {"project", "beta"}});
  calls.emplace_back("nodrel_get_context",
                     json{{"project_path", "/Users/dev/alpha"}, {"project", ""}});
  auto results = callAll(calls);
  ASSERT_EQ(results.size(), cases.size() + 2);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].requested);
    const json& result = results[i];
    EXPECT_EQ(result["resolved_project"], json({{"name", cases[i].name},
                                                {"path", cases[i].path},
                                                {"matched_by", cases[i].matchedBy},
                                                {"requested", cases[i].requested}}));
    EXPECT_EQ(result["project_name"], cases[i].name);
    EXPECT_FALSE(result.contains("success"));
  }
  EXPECT_EQ(results[0]["project_context"], "Alpha summary");
  // The corrections follow the resolved project alpha, not the extra3 path.
  EXPECT_EQ(names(results[0]["recent_corrections"]), (std::vector<std::string>{"c1"}));

  const json& unmatched = results[3];
  EXPECT_EQ(unmatched["success"], false);
  EXPECT_EQ(unmatched["error"], "no project matching 'beta'");
  // 23 projects exist, but the list holds 20, most recently active first: alpha, /weird, then
  // extra20.
  ASSERT_EQ(unmatched["known_projects"].size(), 20u);
  EXPECT_EQ(unmatched["known_projects"][0],
            json({{"name", "alpha"}, {"path", "/Users/dev/alpha"}}));
  EXPECT_EQ(unmatched["known_projects"][2]["name"], "extra20");
  // The failure carries only success, error and known_projects, with no context sections.
  EXPECT_EQ(unmatched.size(), 3u);

  // An empty project text is no project text: the path argument decides.
  EXPECT_EQ(results[4]["project_name"], "alpha");
  EXPECT_FALSE(results[4].contains("resolved_project"));
}

TEST_F(ContextAssembly, RegisteredProjectSectionsAndAnUnregisteredOne) {
  project("P1", "alpha", "/Users/dev/alpha");
  project("P2", "beta", "/Users/dev/beta");
  // "old" has an empty rationale and "new" a real one. Below, the empty rationale is dropped just
  // as a NULL one would be.
  correction("old", "P1", "2026-01-01T00:00:00.000+0000", db::text(""));
  correction("new", "P1", "2026-01-03T00:00:00.000+0000", db::text("because"));
  correction("beta", "P2", "2026-01-02T00:00:00.000+0000", db::Null{});
  // Twelve older corrections give P2 thirteen rows. The list keeps the 10 newest, so "beta" leads
  // it.
  for (int i = 0; i < 12; ++i) {
    correction("bulk" + std::to_string(i), "P2", "2025-01-01T00:00:00.000+0000", db::Null{});
  }
  db.run(
      "INSERT INTO session_context (id, session_id, project_id, surface, context_type, "
      "content, created_at) VALUES ('s1', NULL, 'P1', 'claude_code', 'decision', 'use X', "
      "'2026-01-02T00:00:00.000+0000')");

  auto results = callAll({{"nodrel_get_context", {{"project_path", "/Users/dev/alpha"}}},
                          {"nodrel_get_context", {{"project_path", "/Users/dev/beta"}}},
                          {"nodrel_get_context", {{"project_path", "/Users/dev/unknown"}}}});
  ASSERT_EQ(results.size(), 3u);

  const json& alpha = results[0];
  ASSERT_EQ(alpha["recent_corrections"].size(), 2u);
  // Newest first, and this entry has exactly these fields; project_id is not shown.
  EXPECT_EQ(alpha["recent_corrections"][0], json({{"id", "new"},
                                                  {"content", "fix"},
                                                  {"status", "active"},
                                                  {"source", "session_log"},
                                                  {"created_at", "2026-01-03T00:00:00.000+0000"},
                                                  {"rationale", "because"}}));
  EXPECT_FALSE(alpha["recent_corrections"][1].contains("rationale"));
  // The NULL session_id comes out as an empty string.
  EXPECT_EQ(alpha["session_context"],
            json::array({{{"id", "s1"},
                          {"session_id", ""},
                          {"surface", "claude_code"},
                          {"context_type", "decision"},
                          {"content", "use X"},
                          {"created_at", "2026-01-02T00:00:00.000+0000"}}}));
  // With no session_stats rows, the period is still given, with no top tools and zero corrections.
  EXPECT_EQ(
      alpha["efficiency_insight"],
      json({{"period", "last 7 days"}, {"top_tools", json::array()}, {"total_corrections", 0}}));
  EXPECT_EQ(alpha["memories"], json::array());
  // Without code files, code_structure says only ingested false. impact_hints and mem_scenes are
  // left out rather than given empty.
  EXPECT_EQ(alpha["code_structure"], json({{"ingested", false}}));
  EXPECT_FALSE(alpha.contains("impact_hints"));
  EXPECT_FALSE(alpha.contains("mem_scenes"));
  EXPECT_FALSE(alpha.contains("success"));

  EXPECT_EQ(results[1]["recent_corrections"].size(), 10u);
  EXPECT_EQ(results[1]["recent_corrections"][0]["id"], "beta");

  const json& unknown = results[2];
  EXPECT_EQ(unknown["note"], kNotRegistered);
  EXPECT_EQ(unknown["recent_corrections"], json::array());
  EXPECT_EQ(unknown["session_context"], json::array());
  // The unregistered path gets empty lists and the efficiency summary only.
  EXPECT_EQ(unknown["efficiency_insight"], json({{"summary", kNoEfficiency}}));
}

// A row with an empty id once matched every skill with an `applies_to` (LIKE '%%') and every
// correction, instruction and context filed under no project.
TEST_F(ContextAssembly, AProjectRowWithAnEmptyIdIsNoProject) {
  // A project row whose id is the empty string, with a real name, path and summary.
  project("", "ghost", "/Users/dev/ghost", db::text("ghost summary"));
  skill("global", "global", db::text("[]"), 0.5);
  // A project skill scoped to another id; it must not reach the ghost project's results.
  skill("elsewhere", "project", db::text("[]"), 0.9, "", "P9");
  instruction("stray", "project", "", "2026-01-01T00:00:00.000+0000");
  correction("stray", "", "2026-01-01T00:00:00.000+0000", db::Null{});
  // Stats filed under the empty project id and stamped now, so only the empty id keeps them out of
  // the seven-day sums.
  sessionStats("st", "", platform::currentTimestampText(), db::text(R"({"Read": 3})"),
               std::int64_t{1});

  // The ghost is asked for once by path and once by project text only.
  auto results = callAll({{"nodrel_get_skills", {{"project_path", "/Users/dev/ghost"}}},
                          {"nodrel_get_context", {{"project", "ghost"}}}});
  ASSERT_EQ(results.size(), 2u);
  for (const json& result : results) {
    EXPECT_EQ(names(result["skills"]), (std::vector<std::string>{"global"}));
    EXPECT_EQ(result["standing_instructions"], json::array());
    EXPECT_EQ(result["project_name"], "");
    EXPECT_EQ(result["note"], kNotRegistered);
  }
  EXPECT_EQ(results[1]["recent_corrections"], json::array());
  EXPECT_EQ(results[1]["efficiency_insight"], json({{"summary", kNoEfficiency}}));
  // The name still resolves to the row's path, yet every section treats it as no registered
  // project.
  EXPECT_EQ(results[1]["resolved_project"]["path"], "/Users/dev/ghost");
}

TEST_F(ContextAssembly, EfficiencyInsightSumsTheLastSevenDays) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  project("P1", "alpha", "/Users/dev/alpha");
  project("P2", "huge", "/Users/dev/huge");
  const std::string recent = platform::currentTimestampText();
  // Tool counts are summed per tool across rows in the window, and corrections are summed the same
  // way. Traced: Read is 10 + 5 = 15.
  sessionStats("a", "P1", recent, db::text(R"({"Read": 10, "Edit": 7, "Bash": 3})"),
               std::int64_t{2});
  sessionStats("b", "P1", recent, db::text(R"({"Read": 5, "Grep": 4, "Write": 1, "Glob": 2})"),
               std::int64_t{1});
  // Text that is not JSON adds no tool counts, and a NULL correction count adds nothing.
  sessionStats("c", "P1", recent, db::text("not json"), db::Null{});
  // One fractional count voids this row's whole tool_calls object, so Edit stays at 7 rather than
  // 107. Its 4 corrections still add up: 2 + 1 + 4 = 7.
  sessionStats("d", "P1", recent, db::text(R"({"Read": 1.5, "Edit": 100})"), std::int64_t{4});
  // NULL tool calls and a non-numeric correction count both add nothing.
  sessionStats("e", "P1", recent, db::Null{}, db::text("nine"));
  // This row is older than seven days, so its Write and its 50 corrections are left out.
  sessionStats("f", "P1", "2000-01-01T00:00:00Z", db::text(R"({"Write": 100})"), std::int64_t{50});
  // Counts past the 64-bit range stop at its ends instead of wrapping round.
  sessionStats("h1", "P2", recent,
               db::text(R"({"Read": 9223372036854775807, "Edit": -9223372036854775808})"),
               db::Value(kMax));
  sessionStats("h2", "P2", recent, db::text(R"({"Read": 9223372036854775807, "Edit": -5})"),
               db::Value(kMax));
  // A count above the signed range; Read already stands at kMax and must stay there.
  sessionStats("h3", "P2", recent, db::text(R"({"Read": 18446744073709551615})"), std::int64_t{1});

  auto results = callAll({{"nodrel_get_context", {{"project_path", "/Users/dev/alpha"}}},
                          {"nodrel_get_context", {{"project_path", "/Users/dev/huge"}}}});
  ASSERT_EQ(results.size(), 2u);
  // Top tools are ranked by total, highest first, formatted "name: count" and cut at five, so
  // Write at 1 is dropped.
  EXPECT_EQ(results[0]["efficiency_insight"],
            json({{"period", "last 7 days"},
                  {"top_tools", {"Read: 15", "Edit: 7", "Grep: 4", "Bash: 3", "Glob: 2"}},
                  {"total_corrections", 7}}));
  EXPECT_EQ(results[1]["efficiency_insight"],
            json({{"period", "last 7 days"},
                  {"top_tools", {"Read: " + std::to_string(kMax), "Edit: " + std::to_string(kMin)}},
                  {"total_corrections", kMax}}));
}

// Memories written for one path are recalled in the order the session-start ranking gives. Every
// call that shows them also records each one as injected.
TEST_F(ContextAssembly, RecalledMemoriesAreShownAndRecordedAsInjected) {
  const std::string path = "/Users/dev/nodrel-demo";
  std::vector<store::Memory> written;
  for (int i = 0; i < 3; ++i) {
    store::MemoryWrite write;
    write.body = "The nodrel demo build needs step " + std::to_string(i) + " before the tests run.";
    write.project = path;
    // Importance 4, 5 and 6. Only the first memory gets an explicit type, tier and tags.
    write.importance = 4 + i;
    if (i == 0) {
      write.type = store::MemoryType::KeyPoint;
      write.tier = store::MemoryTier::Semantic;
      write.tags = "build,ci";
    }
    written.push_back(store::writeMemory(write, db, writes));
  }
  store::MemoryWrite other;
  // A memory of another project that shares words with these must not be recalled.
  other.body = "The nodrel demo of another project.";
  other.project = "/Users/dev/elsewhere";
  store::writeMemory(other, db, writes);
  // The ranking is taken before any server call. The server's list must match it entry for entry,
  // in order and in size.
  const auto local = store::rankSessionStartMemories(path, 15, db);
  ASSERT_GE(local.size(), 3u);
  // Two of the three share a scene; a scene holding only one of them is not shown.
  db.exec(
      "INSERT INTO mem_scenes (id, summary, project, tier, created_at) VALUES "
      "('scene-two', 'two of them', NULL, 'episodic', '2026-01-01T00:00:00.000+0000'), "
      "('scene-one', 'one of them', NULL, 'episodic', '2026-01-01T00:00:00.000+0000');");
  db.run(
      "INSERT INTO mem_scene_members (scene_id, memory_id, role) VALUES "
      "('scene-two', ?, 'a'), ('scene-two', ?, 'b'), ('scene-two', 'absent', 'c'), "
      "('scene-one', ?, 'a')",
      {db::text(written[0].id), db::text(written[1].id), db::text(written[2].id)});

  // The same path twice shows that repeated calls record again; the empty path shows that no
  // project gives no memories.
  auto results = callAll({{"nodrel_get_context", {{"project_path", path}}},
                          {"nodrel_get_context", {{"project_path", path}}},
                          {"nodrel_get_context", {{"project_path", ""}}}});
  ASSERT_EQ(results.size(), 3u);
  const json& memories = results[0]["memories"];
  ASSERT_EQ(memories.size(), local.size());
  for (std::size_t i = 0; i < local.size(); ++i) {
    EXPECT_EQ(memories[i]["id"], local[i].memory.id);
    const double score = memories[i]["score"].get<double>();
    // Scores are rounded to three decimals, which keeps them within 0.002 of the ranking's own
    // score.
    EXPECT_NEAR(score * 1000, std::round(score * 1000), 1e-6);
    EXPECT_NEAR(score, local[i].score, 0.002);
  }
  json first;
  for (const auto& m : memories) {
    if (m["id"] == written[0].id) first = m;
  }
  // type and tier come out as lowercase words, and created_at uses the shared formatter on the
  // stored time.
  EXPECT_EQ(
      first,
      json({{"id", written[0].id},
            {"body", written[0].body},
            {"type", "key_point"},
            {"tier", "semantic"},
            {"tags", "build,ci"},
            {"importance", 4},
            {"access_count", 1},
            {"score", first["score"]},
            {"created_at", platform::sharedTimestampFormatter().format(written[0].createdAt)}}));
  for (const auto& m : memories) {
    if (m["id"] == written[1].id) {
      // A memory written without tags shows an empty string.
      EXPECT_EQ(m["tags"], "");
    }
  }
  // member_count counts every member row of the scene, "absent" included, and overlap_count only
  // those among the shown memories. scene-one overlaps by one, so it is not listed.
  EXPECT_EQ(results[0]["mem_scenes"], json::array({{{"id", "scene-two"},
                                                    {"summary", "two of them"},
                                                    {"tier", "episodic"},
                                                    {"member_count", 3},
                                                    {"overlap_count", 2}}}));

  // Every call records what it showed, also when it showed the same before; the empty path
  // shows and records nothing.
  EXPECT_EQ(results[2]["memories"], json::array());
  // Two calls with the path give two rows per shown memory, in shown order, each of type injected
  // with an empty JSON object as payload. The empty-path call adds none.
  auto rows =
      db.query("SELECT memory_id, signal_type, payload_json FROM ml_signals ORDER BY rowid");
  ASSERT_EQ(rows.size(), 2 * local.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // i modulo the count maps the second call's rows back onto the same memory order.
    EXPECT_EQ(rows[i][0], db::Value(local[i % local.size()].memory.id));
    EXPECT_EQ(rows[i][1], db::Value(std::string("injected")));
    EXPECT_EQ(rows[i][2], db::Value(std::string("{}")));
  }
}

TEST_F(ContextAssembly, AProjectsContextShowsNoMemoryOfAnotherProject) {
  // mine is a prefix of theirs, so a prefix match on the path would let the admin notes in.
  const std::string mine = "/Users/dev/checkout", theirs = "/Users/dev/checkout-admin";
  std::set<std::string> mineIDs;
  const char* const notes[] = {
      "The checkout page retries the card payment once before showing the error.",
      "Checkout totals are rounded with the shared money formatter.",
      "Decided with Lena Fischer that checkout keeps the cart for seven days.",
      "The checkout webhook is verified with the signing secret from the vault."};
  for (const char* note : notes) {
    store::MemoryWrite write;
    write.body = note;
    write.project = mine;
    mineIDs.insert(store::writeMemory(write, db, writes).id);
    write.body = std::string("Admin: ") + note;
    write.project = theirs;
    store::writeMemory(write, db, writes);
  }
  store::MemoryWrite global;
  global.body = "Checkout and admin both log the request id of every payment call.";
  // A memory written with no project is allowed in either project's context, so its id is counted
  // as mine.
  mineIDs.insert(store::writeMemory(global, db, writes).id);

  const json result = callAll({{"nodrel_get_context", {{"project_path", mine}}}})[0];
  ASSERT_FALSE(result["memories"].empty()) << result.dump();
  for (const auto& m : result["memories"]) {
    // Every recalled memory must be one of mine or the global one; the body is printed when one is
    // not.
    EXPECT_TRUE(mineIDs.contains(m["id"].get<std::string>())) << m["body"];
  }
}

// Four files: base.ts declares what a.ts and b.ts extend and implement, c.ts extends a.ts.
TEST_F(ContextAssembly, CodeStructureAndImpactHintsOfAnIngestedProject) {
  // Ingests the four-file fixture through the write queue and waits for it. The returned project
  // key is what the context calls pass as their path.
  codeintel::CodeIngestionService service(db);
  const auto ingested = service.writeQueue().sync(
      [&] { return service.ingest(testing::fixturePath("server/connected").string()); });
  const std::string project = ingested.project;
  ASSERT_EQ(ingested.filesParsed, 4);
  // Scores appear in impact_hints rounded to three decimals: 0.98765 gives 0.988 and 0.12345 gives
  // 0.123. c.ts at 0.0 is left out of top_fragile_files.
  for (const auto& [file, score] : std::vector<std::pair<std::string, double>>{
           {"src/base.ts", 0.98765}, {"src/a.ts", 0.5}, {"src/b.ts", 0.12345}, {"src/c.ts", 0.0}}) {
    db.run("UPDATE code_files SET fragility_score = ? WHERE project = ? AND relative_path = ?",
           {score, db::text(project), db::text(file)});
  }
  // last_ingestion reports the latest last_parsed among the files, so this one row decides it.
  db.run(
      "UPDATE code_files SET last_parsed = '2030-01-01T00:00:00.000+0000' "
      "WHERE project = ? AND relative_path = 'src/c.ts'",
      {db::text(project)});
  // Code rows written outside ingestion raise the project's counter, as ingestion's own writes
  // do, or the summary it stored would still be shown.
  codeintel::bumpCodeGeneration(project, db);
  // Counts straight from the tables. -1 stands for a result that is not an integer, so the
  // comparison fails instead of throwing.
  const auto count = [&](const char* sql) { return db::integerOf(*db.scalar(sql)).value_or(-1); };

  auto results = callAll({{"nodrel_get_context", {{"project_path", project}}},
                          {"nodrel_get_context", {{"project_path", project + "/src"}}}});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["code_structure"],
            json({{"ingested", true},
                  {"total_files", 4},
                  {"total_symbols", count("SELECT COUNT(*) FROM code_symbols")},
                  {"total_edges", count("SELECT COUNT(*) FROM code_edges")},
                  // Uses from other files only: base.ts implementing its own Named is no use.
                  {"top_connected_files", {"src/base.ts", "src/a.ts"}},
                  {"last_ingestion", "2030-01-01T00:00:00.000+0000"}}));
  // Fragile files come highest score first, with the count of files tracked and a fixed
  // recommendation text.
  EXPECT_EQ(results[0]["impact_hints"],
            json({{"top_fragile_files",
                   {{{"path", "src/base.ts"}, {"score", 0.988}},
                    {{"path", "src/a.ts"}, {"score", 0.5}},
                    {{"path", "src/b.ts"}, {"score", 0.123}}}},
                  {"total_tracked_files", 4},
                  {"recommendation",
                   "Call nodrel_get_impact before modifying files listed above or any file with "
                   "many dependents."}}));

  // Code files belong to the exact project path, not to a folder inside it.
  EXPECT_EQ(results[1]["code_structure"], json({{"ingested", false}}));
  EXPECT_FALSE(results[1].contains("impact_hints"));
}

// Every section is made to fail at once, and the tool must still answer with fallbacks, logging
// one stderr line per failed fetch.
TEST(ContextWithoutCompanionTables, EverySectionFailsAloneAndTheToolStillAnswers) {
  testing::TempHome home;
  {
    // The server makes missing tables, so each companion table is replaced by a view of
    // nothing, which fails every statement as a missing table would.
    auto db = home.openDatabase();
    // Foreign-key checks are turned off so the drops are not checked against other tables'
    // references.
    db.exec("PRAGMA foreign_keys=OFF;");
    for (const auto& name : db::schemaTableNames()) {
      if (name == "session_context") continue;
      // Each view reads from a table named with the "_gone" suffix, which does not exist, so any
      // statement on it fails.
      db.exec("DROP TABLE " + name + "; CREATE VIEW " + name + " AS SELECT * FROM " + name +
              "_gone;");
    }
  }
  std::vector<std::string> errLines;
  auto results =
      callAll({{"nodrel_get_context", {{"project_path", "/Users/dev/alpha"}}}}, &errLines);
  ASSERT_EQ(results.size(), 1u);
  const json& result = results[0];
  // Failed sections fall back to empty lists, the unregistered note, and ingested false with an
  // error text; impact_hints is left out.
  EXPECT_EQ(result["skills"], json::array());
  EXPECT_EQ(result["standing_instructions"], json::array());
  EXPECT_EQ(result["note"], kNotRegistered);
  EXPECT_EQ(result["memories"], json::array());
  EXPECT_EQ(result["code_structure"]["ingested"], false);
  EXPECT_TRUE(result["code_structure"]["error"].is_string());
  EXPECT_FALSE(result.contains("impact_hints"));

  std::vector<std::string> prefixes;
  // Only lines that begin with the "[nodrel-mcp]" prefix and a known fetcher name are kept, in the
  // order they were logged.
  for (const auto& line : errLines) {
    for (const char* fetcher : {"fetchProject", "fetchSkills", "fetchStandingInstructions",
                                "fetchTopMemories", "fetchCodeStructure", "fetchImpactHints"}) {
      const std::string prefix = std::string("[nodrel-mcp] ") + fetcher + " error: ";
      if (line.rfind(prefix, 0) == 0) prefixes.push_back(fetcher);
    }
  }
  // fetchProject is logged twice, once before the skill fetches and once before the memory fetch,
  // so one call looks the project up twice.
  EXPECT_EQ(prefixes,
            (std::vector<std::string>{"fetchProject", "fetchSkills", "fetchStandingInstructions",
                                      "fetchProject", "fetchTopMemories", "fetchCodeStructure",
                                      "fetchImpactHints"}));
}

}  // namespace
}  // namespace nodrel
