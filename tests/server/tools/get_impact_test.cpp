// nodrel_get_impact through the real server over an ingested fixture project, and the
// rounding of predictions.
#include "server/tools/get_impact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "codeintel/reference_target.h"
#include "db/savepoint.h"
#include "platform/files.h"
#include "tests/codeintel/code_rows.h"
#include "tests/support/server_session.h"
#include "tests/support/temp_home.h"

namespace nodrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::runServer;
using testing::toolCall;
using testing::toolResult;

// SetUp copies the fixture project into the temp home and ingests it in its own server session, so
// each test starts from an indexed project; each impact call then runs a fresh server over the
// same database.
class GetImpact : public ::testing::Test {
 protected:
  void SetUp() override {
    home.openDatabase();
    fs::copy(testing::fixturePath("codeintel/project"), project(), fs::copy_options::recursive);
    auto session = runServer({toolCall(1, "nodrel_ingest_project", {{"project_path", root()}})});
    ASSERT_EQ(session.responses.size(), 1u);
    // A failed ingestion stops the test here with the raw server output, since every check depends
    // on the index.
    ASSERT_EQ(toolResult(session.responses[0])["success"], true) << session.rawOut;
  }
  fs::path project() const { return home.path() / "project"; }
  std::string root() const { return project().string(); }
  json impact(const json& arguments) {
    auto session = runServer({toolCall(1, "nodrel_get_impact", arguments)});
    EXPECT_EQ(session.responses.size(), 1u) << session.rawOut;
    // Returns null JSON when no response came, so later field checks fail as mismatches instead of
    // indexing past the end of responses.
    return session.responses.empty() ? json() : toolResult(session.responses[0]);
  }

  testing::TempHome home;
};

TEST_F(GetImpact, ACentralFileAndAnUnknownOne) {
  // format.ts is imported directly by src/app.ts and web/app.js and reached by web/index.html only
  // through them: two direct plus one transitive gives the blast radius of 3.
  const json central = impact({{"project", root()}, {"files", {"src/utils/format.ts"}}});
  EXPECT_EQ(central["success"], true);
  EXPECT_EQ(central["changed_files"], json({"src/utils/format.ts"}));
  EXPECT_EQ(central["direct_dependents"], json({"src/app.ts", "web/app.js"}));
  EXPECT_EQ(central["transitive_dependents"], json({"web/index.html"}));
  EXPECT_EQ(central["blast_radius"], 3);
  EXPECT_EQ(central["risk_level"], "low");
  EXPECT_EQ(central["truncated_count"], 0);
  EXPECT_EQ(central["fragile_files"], json::array());
  EXPECT_EQ(central["high_impact_warnings"], json::array());
  EXPECT_EQ(central["report_markdown"].get<std::string>().rfind("## Impact Analysis", 0), 0u);
  // No co-change or build-failure data exists yet, so the answer carries no predictions key.
  EXPECT_FALSE(central.contains("predictions"));
  ASSERT_EQ(central["top_fragile_files"].size(), 3u);
  for (const auto& entry : central["top_fragile_files"]) {
    EXPECT_TRUE(entry["path"].is_string());
    EXPECT_TRUE(entry["score"].is_number());
  }
  EXPECT_EQ(central["top_fragile_files_in_report"], central["top_fragile_files"]);
  // The project named with a trailing "/" is the same project, for the report and the list.
  const json slashed = impact({{"project", root() + "/"}, {"files", {"src/utils/format.ts"}}});
  // The whole answer matches, so the trailing "/" is normalised before both the report and the
  // lists are made.
  EXPECT_EQ(slashed, central);

  EXPECT_EQ(central["changed_files_count"], 1);
  EXPECT_FALSE(central.contains("not_indexed_files"));
}

// A path that names no indexed file is said so; when no path does, there is no verdict to give.
TEST_F(GetImpact, PathsThatNameNoIndexedFile) {
  // The known path is kept in changed_files; the unknown one is listed apart, counted and named in
  // the report's Not indexed line.
  const json mixed =
      impact({{"project", root()}, {"files", {"src/utils/format.ts", "src/nowhere.ts"}}});
  EXPECT_EQ(mixed["success"], true);
  EXPECT_EQ(mixed["changed_files"], json({"src/utils/format.ts"}));
  EXPECT_EQ(mixed["not_indexed_files"], json({"src/nowhere.ts"}));
  EXPECT_EQ(mixed["not_indexed_count"], 1);
  EXPECT_NE(mixed["report_markdown"].get<std::string>().find("**Not indexed:** src/nowhere.ts\n"),
            std::string::npos);

  const json unknown =
      impact({{"project", root()}, {"files", {"src/nowhere.ts", "other/format.ts"}}});
  // When no path matches, the error names every given path in the order given.
  EXPECT_EQ(unknown,
            json({{"success", false},
                  {"error", "no indexed file of " + root() +
                                " matches the given path(s): src/nowhere.ts, other/format.ts. "
                                "Ingest the project first, or give paths relative to its root."}}));
  const json elsewhere = impact({{"project", "/nowhere"}, {"files", {"a.ts"}}});
  EXPECT_EQ(elsewhere["success"], false);
  EXPECT_NE(elsewhere["error"].get<std::string>().find("a.ts"), std::string::npos);

  // While an ingestion holds its turn, the files may only not be indexed yet.
  const platform::FileLock ingesting(home.databasePath().string() + ".ingest");
  const json early = impact({{"project", root()}, {"files", {"src/later.ts"}}});
  EXPECT_EQ(early["success"], false);
  EXPECT_TRUE(early["error"].get<std::string>().ends_with(
      " An ingestion is running now: ask again when it has finished."))
      << early;
}

TEST_F(GetImpact, ArgumentsAndTheirDefaults) {
  struct Case {
    json arguments;
    std::string error;  // empty when the call succeeds
  };
  // Every case goes through one server session, and responses are matched to cases by position.
  const Case cases[] = {
      {json::object(), "project is required"},
      {{{"files", {"src/app.ts"}}}, "project is required"},
      {{{"project", root()}}, "files array is required and must not be empty"},
      {{{"project", root()}, {"files", json::array()}},
       "files array is required and must not be empty"},
      {{{"project", root()}, {"files", {"src/app.ts", 3}}},
       "files array is required and must not be empty"},
      // project_path stands in for a missing project.
      {{{"project_path", root()}, {"files", {"src/app.ts"}}}, ""},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(toolCall(1, "nodrel_get_impact", c.arguments));
  auto session = runServer(lines);
  ASSERT_EQ(session.responses.size(), std::size(cases)) << session.rawOut;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].arguments.dump());
    const json result = toolResult(session.responses[i]);
    if (cases[i].error.empty()) {
      EXPECT_EQ(result["success"], true);
      EXPECT_EQ(result["changed_files"], json({"src/app.ts"}));
    } else {
      EXPECT_EQ(result, json({{"success", false}, {"error", cases[i].error}}));
    }
  }
  // Each call, failed or not, writes one audit row marked read:impact with a null impact_scope, so
  // the count equals the six cases.
  auto db = db::Connection::open(home.databasePath());
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM audit_log WHERE tool_name = 'nodrel_get_impact' "
                      "AND result_summary = 'read:impact' AND impact_scope IS NULL"),
            db::Value(static_cast<std::int64_t>(std::size(cases))));
}

TEST_F(GetImpact, PredictsFromCoChangesAndReportedBuildFailures) {
  {
    auto db = home.openDatabase();
    // format.ts changed with app.ts 8 times and with user.ts 4 times, so app.ts holds 8 of the 12
    // correlated commits, the 67% in the reason.
    db.run(
        "INSERT INTO co_changes (project, file_a, file_b, count) VALUES (?, ?, ?, 8), "
        "(?, ?, ?, 4)",
        {db::text(root()), db::text("src/utils/format.ts"), db::text("src/app.ts"),
         db::text(root()), db::text("src/models/user.ts"), db::text("src/utils/format.ts")});
  }
  // The build failure names src/app.ts and is triggered by format.ts, giving app.ts one build
  // failure out of one.
  auto session =
      runServer({toolCall(1, "nodrel_report_build_failure",
                          {{"project_path", root()},
                           {"build_output", root() + "/src/app.ts:3:1: error: no such name\n"},
                           {"trigger_file", "src/utils/format.ts"}}),
                 toolCall(2, "nodrel_get_impact",
                          {{"project", root()}, {"files", {"src/utils/format.ts"}}})});
  ASSERT_EQ(session.responses.size(), 2u) << session.rawOut;
  ASSERT_EQ(toolResult(session.responses[0])["failures_ingested"], 1);
  const json result = toolResult(session.responses[1]);
  // 0.4 x 2/3 of the co-changes + 0.35 x every build failure it triggered = 0.61666...
  const json want = {{"file", "src/app.ts"},
                     {"score", 0.617},
                     {"reason",
                      "co-changed in 67% of correlated commits; caused build errors 100% of the "
                      "time"},
                     {"co_change_count", 8},
                     {"build_failure_count", 1},
                     {"test_failure_count", 0}};
  EXPECT_EQ(result["predictions"], json::array({want}));
  // Partners, the most often changed together first.
  EXPECT_EQ(result["fragile_files"], json::array({"src/app.ts", "src/models/user.ts"}));
}

// Replacing the table with a view over a missing table makes every query on code_edges fail
// without the server recreating it.
TEST_F(GetImpact, AFailedAnalysisIsReportedAndLogged) {
  // A view of nothing fails every statement as a missing table would; a missing table itself
  // the server would make again.
  home.openDatabase().exec(
      "DROP TABLE code_edges; CREATE VIEW code_edges AS SELECT * FROM "
      "code_edges_gone;");
  auto session =
      runServer({toolCall(1, "nodrel_get_impact", {{"project", root()}, {"files", {"a.ts"}}})});
  ASSERT_EQ(session.responses.size(), 1u) << session.rawOut;
  const json result = toolResult(session.responses[0]);
  EXPECT_EQ(result["success"], false);
  const std::string error = result["error"].get<std::string>();
  EXPECT_NE(error.find("code_edges"), std::string::npos) << error;
  // Three error lines are expected; the second must carry the same error text the tool returned.
  ASSERT_EQ(session.errLines.size(), 3u);
  EXPECT_EQ(session.errLines[1], "[nodrel-mcp] getImpact error: " + error);
}

// A dependency bump given as 5,000 paths, some of them long, beside paths the index does not
// hold: the answer fits what a host accepts, names the file most depended on first and keeps the
// full count of every list it cuts.
TEST(GetImpactBounds, FiveThousandChangedPathsFitTheAnswer) {
  // Calls server::getImpact on a test database directly, without a server, with 5000 files that
  // each point at Hub by symbol and by file reference and co-change with core/hub.go 5 times.
  const std::string project = "/work/big";
  testing::TestDatabase t;
  auto& db = t.db();
  std::vector<std::string> given;
  {
    // All 5000 files go in under one savepoint, committed once at the end.
    db::Savepoint rows(db);
    const auto hub = testing::addCodeFile(db, project, "core/hub.go");
    testing::addSymbol(db, hub, "Hub");
    for (int i = 0; i < 5000; ++i) {
      // The first files lie deep, so that the first lists alone would pass the bound.
      const std::string folder = i < 60 ? std::string(1500, 'd') + "/" + std::to_string(i)
                                        : "pkg" + std::to_string(i / 100);
      const std::string path = folder + "/file" + std::to_string(i) + ".go";
      const auto id = testing::addCodeFile(db, project, path);
      testing::addSymbol(db, id, "Name" + std::to_string(i));
      testing::addEdge(db, id, "Hub");
      testing::addEdge(db, id, codeintel::fileReferenceTarget(hub), "references");
      testing::addCoChange(db, project, "core/hub.go", path, 5);
      given.push_back(path);
    }
    rows.commit();
  }
  // The bare "hub.go" matches core/hub.go, making 5001 changed files; the 100 vendor paths and the
  // 5000-character path make the 101 not indexed.
  given.push_back("hub.go");
  for (int i = 0; i < 100; ++i) given.push_back("vendor/gone/file" + std::to_string(i) + ".go");
  given.push_back(std::string(5000, 'x') + ".go");

  const json answer = server::getImpact(given, project, db);
  ASSERT_EQ(answer["success"], true) << answer.dump().substr(0, 2000);
  // The serialised answer must stay within 50,000 bytes however long the given lists are.
  EXPECT_LE(answer.dump().size(), 50'000u);
  EXPECT_EQ(answer["changed_files_count"], 5001);
  ASSERT_FALSE(answer["changed_files"].empty());
  EXPECT_LT(answer["changed_files"].size(), 5001u);
  EXPECT_EQ(answer["changed_files"][0], "core/hub.go");
  EXPECT_EQ(answer["not_indexed_count"], 101);
  EXPECT_LE(answer["not_indexed_files"].size(), 101u);
  // The count keeps the full number of predictions even when the listed ones are cut.
  EXPECT_GE(answer["predictions_count"], answer["predictions"].size());
  const std::string markdown = answer["report_markdown"];
  EXPECT_EQ(markdown.rfind("## Impact Analysis\n\n**Changed files:** core/hub.go", 0), 0u)
      << markdown.substr(0, 300);
  // " more" ends the cut changed list, and the Not indexed line starts with the first vendor path
  // in the order given.
  EXPECT_NE(markdown.find(" more\n**Not indexed:** vendor/gone/file0.go"), std::string::npos);
}

TEST(PredictionJSON, RoundsTheScoreToThreeDecimalsHalvesAwayFromZero) {
  struct Case {
    double score, want;
  };
  // Halves such as 0.0005 go up to 0.001, 0.3004 drops to 0.3, and 1 stays 1.
  const Case cases[] = {{0.12345, 0.123}, {0.0005, 0.001}, {0.6666, 0.667}, {1, 1}, {0.3004, 0.3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.score);
    // The positional fields become file, score, reason and the co-change, build-failure and
    // test-failure counts 4, 5 and 6, in that order.
    const json got = server::predictionJSON({"a.ts", c.score, "why", 4, 5, 6});
    EXPECT_EQ(got, json({{"file", "a.ts"},
                         {"score", c.want},
                         {"reason", "why"},
                         {"co_change_count", 4},
                         {"build_failure_count", 5},
                         {"test_failure_count", 6}}));
  }
}

}  // namespace
}  // namespace nodrel
