// One session as an assistant runs it before a change: index the project, ask what a change
// affects, paste build and test output, then take the whole context, in one server process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/server_session.h"
#include "tests/support/temp_home.h"

namespace nodrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads one captured tool output from the codeintel failures fixtures whole. Binary mode passes
// the text to the report tools byte for byte, with no line-ending translation.
std::string failureFixture(const std::string& name) {
  std::ifstream in(testing::fixturePath("codeintel/failures/" + name), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Seeds one global skill and one active global instruction, copies the fixture project into the
// scratch home, then sends ten tool calls through a single server run. Each response is checked by
// its index, so results[n] belongs to the call pushed n-th from zero.
TEST(SessionFlow, ContextShowsWhatTheSessionIndexedAndReported) {
  testing::TempHome home;
  {
    // The block ends this connection's scope before the server is started on the same database.
    auto db = home.openDatabase();
    db.run(
        "INSERT INTO skills (id, name, display_name, description, content, trigger_keywords, "
        "scope, confidence, use_count) VALUES ('K1', 'release', 'Release', 'Cut a release', "
        "'make release', '[\"release\"]', 'global', 0.9, 7)");
    db.run(
        "INSERT INTO standing_instructions (id, content, scope_type, source, active, "
        "created_at) VALUES ('I1', 'Answer in English', 'global', 'manual', 1, "
        "'2026-01-01T00:00:00.000+0000')");
  }
  const fs::path project = home.path() / "project";
  // Ingestion and the reports below run on this copy inside the scratch home.
  fs::copy(testing::fixturePath("codeintel/project"), project, fs::copy_options::recursive);
  const std::string path = project.string();

  std::vector<std::string> lines;
  // Request ids start at 1 and rise by one in the order the calls are pushed, matching the order
  // of the responses read back.
  int id = 0;
  const auto call = [&](const std::string& tool, const json& arguments) {
    lines.push_back(testing::toolCall(++id, tool, arguments));
  };
  call("nodrel_ingest_project", {{"project_path", path}});
  call("nodrel_get_impact", {{"project", path}, {"files", {"src/utils/format.ts"}}});
  call("nodrel_get_impact", {{"project", path}, {"files", {"src/nowhere.ts"}}});
  call("nodrel_report_build_failure",
       {{"project_path", path}, {"build_output", failureFixture("xcodebuild_failure.txt")}});
  call("nodrel_report_test_failure", {{"project_path", path},
                                      {"framework", "jest"},
                                      {"test_output", failureFixture("jest_failure.txt")}});
  call("nodrel_report_test_failure", {{"project_path", path},
                                      {"framework", "pytest"},
                                      {"test_output", failureFixture("pytest_failure.txt")}});
  call("nodrel_report_test_failure",
       {{"project_path", path}, {"test_output", failureFixture("xctest_failure.txt")}});
  call("nodrel_get_context", {{"project_path", path}});
  call("nodrel_get_skills", {{"project_path", path}, {"trigger", "prepare the RELEASE notes"}});
  call("nodrel_get_context", {{"project_path", path}, {"project", "no-such-project"}});
  auto session = testing::runServer(lines);
  // Every later check indexes results directly, so a short reply must stop the test here; the raw
  // output is printed to show why.
  ASSERT_EQ(session.responses.size(), lines.size()) << session.rawOut;
  std::vector<json> results;
  for (const auto& response : session.responses) results.push_back(testing::toolResult(response));

  EXPECT_EQ(results[0]["success"], true);
  // Exactly these two files, in this order, are expected as direct dependents of format.ts in the
  // fixture.
  EXPECT_EQ(results[1]["direct_dependents"], json({"src/app.ts", "web/app.js"}));
  // A path the index does not hold gets no verdict.
  EXPECT_EQ(results[2]["success"], false);
  // Indices 3 to 6 are the build report and the three test reports. The xctest report passes no
  // framework argument and must still succeed.
  for (int i = 3; i <= 6; ++i) {
    const json& report = results[static_cast<std::size_t>(i)];
    EXPECT_EQ(report["success"], true) << report;
  }

  const json& context = results[7];
  EXPECT_EQ(context["code_structure"]["ingested"], true);
  // Both the code summary and the impact hints count the same twelve files of the ingested copy.
  EXPECT_EQ(context["code_structure"]["total_files"], 12);
  EXPECT_TRUE(context.contains("impact_hints"));
  EXPECT_EQ(context["impact_hints"]["total_tracked_files"], 12);
  // The seeded skill and instruction are global, so they reach the context of a project that never
  // registered them.
  EXPECT_EQ(context["skills"].size(), 1u);
  EXPECT_EQ(context["standing_instructions"].size(), 1u);
  // The reports' summaries are memories of the project, and the context recalls them.
  int buildSummaries = 0, testSummaries = 0;
  for (const auto& memory : context["memories"]) {
    // The comparison adds 0 or 1, so a memory counts only when its tags are exactly this one
    // string.
    buildSummaries += memory["tags"] == "build_failure";
    testSummaries += memory["tags"] == "test_failure";
  }
  EXPECT_EQ(buildSummaries, 1) << context["memories"].dump(1);
  EXPECT_EQ(testSummaries, 3) << context["memories"].dump(1);

  // The trigger word RELEASE matches the lowercase keyword release, so the keyword match ignores
  // case.
  EXPECT_EQ(results[8]["skills"].size(), 1u);
  // A project text that resolves to nothing fails the whole call, even though project_path names
  // the ingested project.
  EXPECT_EQ(results[9]["success"], false);
  EXPECT_EQ(results[9]["error"], "no project matching 'no-such-project'");
  EXPECT_TRUE(results[9]["known_projects"].is_array());
}

}  // namespace
}  // namespace nodrel
