/*
 * Tests fragility scoring and the readers it draws on, using rows written directly with the
 * code_rows helpers instead of ingestion. The expected scores combine three parts: 0.4 times a
 * file's co-change total over the project's largest total, 0.5 times its inbound count over the
 * largest, and 0.1 times its share of recent build-failure reports. Several tests generate tangles
 * of files, names and edges across two projects and compare a reader with a plain SQL join over
 * them, so the reader and the join must stay in agreement. Each test builds its own TestDatabase.
 */
#include "codeintel/fragility.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "codeintel/build_failures.h"
#include "codeintel/co_changes.h"
#include "codeintel/code_summary.h"
#include "platform/time.h"
#include "tests/codeintel/code_rows.h"
#include "tests/support/temp_home.h"

namespace nodrel::codeintel {
namespace {

using testing::addBuildFailure;
using testing::addCoChange;
using testing::addCodeFile;
using testing::addEdge;
using testing::addPackageReferences;
using testing::addReference;
using testing::addSymbol;

const std::string kProject = "/work/project";

// Reads the stored score of one file; a missing row gives nullopt, otherwise whatever db::realOf
// makes of the column.
std::optional<double> scoreOf(db::Connection& db, const std::string& id) {
  auto value = db.scalar("SELECT fragility_score FROM code_files WHERE id = ?", {db::text(id)});
  return value ? db::realOf(*value) : std::nullopt;
}

// Formats the current time minus whole days plus extraSeconds with the shared formatter, so the
// string matches the timestamps build-failure rows store; extraSeconds lets a row fall in a
// different second, since reports are told apart to the second.
std::string timestampDaysAgo(int days, int extraSeconds = 0) {
  return platform::sharedTimestampFormatter().format(
      platform::now() - std::chrono::hours(24 * days) + std::chrono::seconds(extraSeconds));
}

TEST(Fragility, ProjectWithoutFilesWritesNothing) {
  testing::TestDatabase t;
  EXPECT_NO_THROW(recomputeFragilityScores(kProject, t.db()));
  EXPECT_TRUE(fetchTopFragileFiles(kProject, 3, t.db()).empty());
}

TEST(Fragility, FilesWithoutHistoryScoreZero) {
  testing::TestDatabase t;
  auto a = addCodeFile(t.db(), kProject, "a.ts");
  auto b = addCodeFile(t.db(), kProject, "b.ts");
  recomputeFragilityScores(kProject, t.db());
  EXPECT_EQ(scoreOf(t.db(), a), 0.0);
  EXPECT_EQ(scoreOf(t.db(), b), 0.0);
}

TEST(Fragility, MixesInboundCoChangeAndRecentBuildFailures) {
  testing::TestDatabase t;
  auto& db = t.db();
  auto core = addCodeFile(db, kProject, "src/core.kt");
  auto user = addCodeFile(db, kProject, "src/user.kt");
  auto other = addCodeFile(db, kProject, "src/other.kt");
  addSymbol(db, core, "Core");
  addSymbol(db, user, "User");
  addEdge(db, user, "Core");
  addEdge(db, other, "Core");
  addEdge(db, other, "User");
  addReference(db, user, core);
  addReference(db, other, core);
  addReference(db, other, user);
  addEdge(db, core, "Core");  // an edge to a file's own symbol does not count
  addCoChange(db, kProject, "src/core.kt", "src/user.kt", 4);
  addCoChange(db, kProject, "src/user.kt", "README.md", 2);

  // Without build failures the top file scores 0.9: 0.4 + 0.5.
  recomputeFragilityScores(kProject, db);
  // core: co 4 of max 6, inbound 2 of 2; user: co 6 of 6, inbound 1 of 2; other: nothing.
  EXPECT_DOUBLE_EQ(*scoreOf(db, core), 0.4 * 4.0 / 6.0 + 0.5);
  EXPECT_DOUBLE_EQ(*scoreOf(db, user), 0.4 + 0.25);
  EXPECT_EQ(scoreOf(db, other), 0.0);

  // Two recent reports (two distinct seconds) name core.ts in one; one report older than 30
  // days and one of another project are outside the window.
  addBuildFailure(db, kProject, timestampDaysAgo(1), "src/user.kt", "src/core.kt");
  // Meant as a second row of the report above; core's expected share stays 1 of 2 reports only
  // because both rows share one timestamp.
  addBuildFailure(db, kProject, timestampDaysAgo(1), "src/user.kt", "src/core.kt");
  addBuildFailure(db, kProject, timestampDaysAgo(2), "src/user.kt", "src/user.kt");
  // Thirty-one days old, outside the thirty-day window, so other gains nothing from it.
  addBuildFailure(db, kProject, timestampDaysAgo(31), "src/user.kt", "src/other.kt");
  // Another project's report, five seconds apart from the others, must not count toward kProject's
  // shares.
  addBuildFailure(db, "/elsewhere", timestampDaysAgo(1, 5), "x", "src/other.kt");
  recomputeFragilityScores(kProject, db);
  EXPECT_DOUBLE_EQ(*scoreOf(db, core), (0.4 * 4.0 / 6.0 + 0.5) + 0.1 * 0.5);
  EXPECT_DOUBLE_EQ(*scoreOf(db, user), (0.4 + 0.25) + 0.1 * 0.5);
  EXPECT_EQ(scoreOf(db, other), 0.0);

  // other ranks last at 0.0 and is still listed because it now holds a score.
  auto top = fetchTopFragileFiles(kProject, 3, db);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].path, "src/core.kt");
  EXPECT_EQ(top[1].path, "src/user.kt");
  EXPECT_EQ(top[2].path, "src/other.kt");
}

TEST(Fragility, TopFileNamedInEveryRecentReportScoresOne) {
  testing::TestDatabase t;
  auto& db = t.db();
  auto hub = addCodeFile(db, kProject, "hub.kt");
  auto leaf = addCodeFile(db, kProject, "leaf.kt");
  addSymbol(db, hub, "Hub");
  addEdge(db, leaf, "Hub");
  addReference(db, leaf, hub);
  addCoChange(db, kProject, "hub.kt", "leaf.kt", 3);
  addBuildFailure(db, kProject, timestampDaysAgo(0), "leaf.kt", "hub.kt");
  addBuildFailure(db, kProject, timestampDaysAgo(3), "leaf.kt", "hub.kt");
  // hub: co-change 3 of max 3 gives 0.4, inbound 1 of 1 gives 0.5, named in both of 2 reports
  // gives 0.1, total 1.0; leaf has only its co-change 0.4.
  recomputeFragilityScores(kProject, db);
  EXPECT_DOUBLE_EQ(*scoreOf(db, hub), 1.0);
  EXPECT_DOUBLE_EQ(*scoreOf(db, leaf), 0.4);
}

TEST(Fragility, RecentBuildFailureSharesCountReportsToTheSecond) {
  testing::TestDatabase t;
  auto& db = t.db();
  // Four reports, two naming a.ts: its share is 0.5. Rows of one report share a timestamp.
  const auto r1 = timestampDaysAgo(1), r2 = timestampDaysAgo(2), r3 = timestampDaysAgo(3),
             r4 = timestampDaysAgo(4);
  addBuildFailure(db, kProject, r1, "t", "a.ts");
  addBuildFailure(db, kProject, r1, "t", "b.ts");
  addBuildFailure(db, kProject, r2, "t", "a.ts");
  addBuildFailure(db, kProject, r3, "t", "b.ts");
  addBuildFailure(db, kProject, r4, "t", "c.ts");
  auto shares = fetchRecentBuildFailureShares(kProject, db);
  EXPECT_DOUBLE_EQ(shares.at("a.ts"), 0.5);
  EXPECT_DOUBLE_EQ(shares.at("b.ts"), 0.5);
  // c.ts is named in one of four reports; d.ts, never named, gets no entry at all rather than a
  // zero.
  EXPECT_DOUBLE_EQ(shares.at("c.ts"), 0.25);
  EXPECT_FALSE(shares.contains("d.ts"));
  // An unknown project has no reports, so the map is empty rather than filled with zeros.
  EXPECT_TRUE(fetchRecentBuildFailureShares("/no/such/project", db).empty());
}

TEST(Fragility, CoChangeTotalsSumBothColumnsAndIncludeNonCodePaths) {
  testing::TestDatabase t;
  auto& db = t.db();
  addCoChange(db, kProject, "a", "b", 4);
  addCoChange(db, kProject, "b", "c", 2);
  // The project's pairs alone, then beside another project's (read another way).
  for (bool others : {false, true}) {
    SCOPED_TRACE(others);
    if (others) addCoChange(db, "/other", "a", "b", 100);
    auto totals = fetchCoChangeTotals(kProject, db);
    EXPECT_EQ(totals.size(), 3u);
    EXPECT_EQ(totals.at("a"), 4.0);
    // b is file_b of one pair and file_a of the other, so its total is 4 + 2.
    EXPECT_EQ(totals.at("b"), 6.0);
    EXPECT_EQ(totals.at("c"), 2.0);
  }

  auto a = addCodeFile(db, kProject, "a");
  // a has no edges or failures, so only its co-change part counts, divided by b's total of 6.
  recomputeFragilityScores(kProject, db);
  EXPECT_DOUBLE_EQ(*scoreOf(db, a), 0.4 * 4.0 / 6.0);  // b, no code file, still sets the max
}

TEST(Fragility, InboundCountsEveryDeclaringFile) {
  testing::TestDatabase t;
  auto& db = t.db();
  auto x = addCodeFile(db, kProject, "x.kt");
  auto y = addCodeFile(db, kProject, "y.kt");
  auto z = addCodeFile(db, kProject, "z.kt");
  addSymbol(db, y, "Shared");
  addSymbol(db, z, "Shared");
  addSymbol(db, x, "Own");
  addEdge(db, x, "Shared");
  addEdge(db, x, "Own");
  addReference(db, x, y);
  addReference(db, x, z);
  auto counts = fetchInboundCounts(kProject, db);
  // Only the declaring files y and z get entries; x's edge to its own name Own is not counted.
  EXPECT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts.at(y), 1.0);
  EXPECT_EQ(counts.at(z), 1.0);

  addSymbol(db, z, "Shared");  // declared twice: still one file that depends on it
  EXPECT_EQ(fetchInboundCounts(kProject, db).at(z), 1.0);
}

TEST(Fragility, InboundCountsEqualTheSymbolEdgeJoin) {
  testing::TestDatabase t;
  auto& db = t.db();
  // A tangle of files across two projects: names declared in several files, edges of every
  // kind, edges to a file's own names and from another project's files.
  std::vector<std::string> files;
  // Files 9 to 11 belong to /other, so the project filter on both the edge side and the declaring
  // side is exercised.
  for (int i = 0; i < 12; ++i) {
    files.push_back(addCodeFile(db, i < 9 ? kProject : "/other", "f" + std::to_string(i) + ".kt"));
  }
  // Strides of 7 and 5 over 12 files scatter names N0 to N8 as declarations and N0 to N10 as edge
  // targets, so N9 and N10 match no declaration and some edges point at their own file's names.
  for (int i = 0; i < 40; ++i) {
    addSymbol(db, files[(i * 7) % 12], testing::numbered("N", i % 9));
    addEdge(db, files[(i * 5) % 12], testing::numbered("N", (i * 3) % 11),
            i % 2 ? "imports" : "calls");
  }
  // Every file is of one package, its references stored as ingestion links them: a file
  // depends on another when it has an edge to a name the other declares.
  addPackageReferences(db, kProject);
  // Expected inbound count: distinct files in the project with an edge to a name another project
  // file declares, self-edges excluded, read as a real.
  const std::string join = R"sql(SELECT cs.file_id, CAST(COUNT(DISTINCT ce.file_id) AS REAL)
FROM code_symbols cs
JOIN code_edges ce ON ce.to_symbol = cs.name
JOIN code_files cf_edge ON cf_edge.id = ce.file_id
JOIN code_files cf_declaring ON cf_declaring.id = cs.file_id
WHERE cf_edge.project = ?1 AND cf_declaring.project = ?1
  AND ce.file_id != cs.file_id
GROUP BY cs.file_id)sql";
  std::unordered_map<std::string, double> want;
  for (const auto& row : db.query(join, {db::text(kProject)})) {
    want[*db::textOf(row[0])] = *db::realOf(row[1]);
  }
  // Guards against a tangle with no dependencies at all, where the comparison below would hold
  // trivially.
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(fetchInboundCounts(kProject, db), want);
}

// The summary's figures come from the rows the scores are computed from; they must be what
// joining the tables says: the files ranked by the files that depend on them, names stored as
// bytes meeting nothing.
TEST(Fragility, SummaryFiguresEqualTheJoins) {
  testing::TestDatabase t;
  auto& db = t.db();
  std::vector<std::string> files;
  for (int i = 0; i < 14; ++i) {
    files.push_back(addCodeFile(db, i < 10 ? kProject : "/other", "f" + std::to_string(i) + ".kt"));
  }
  for (int i = 0; i < 60; ++i) {
    addSymbol(db, files[(i * 3) % 14], testing::numbered("N", i % 9));
    addEdge(db, files[(i * 5) % 14], testing::numbered("N", (i * 3) % 11),
            i % 2 ? "imports" : "calls");
  }
  // Files 0 and 3 declare a name stored as a blob instead of text.
  for (int i : {0, 3}) {
    db.run("INSERT INTO code_symbols (file_id, name, kind) VALUES (?, X'4e31', 'class')",
           {db::text(files[i])});
  }
  // Files 1 to 3 have edges to that blob name; these rows still count in the symbol and edge
  // totals but must not raise any file in the ranking.
  for (int i : {1, 2, 3}) {
    db.run(
        "INSERT INTO code_edges (from_symbol, to_symbol, edge_type, file_id) VALUES "
        "('from', X'4e31', 'calls', ?)",
        {db::text(files[i])});
  }
  addPackageReferences(db, kProject);
  const auto count = [&](const std::string& sql) {
    return *db::integerOf(*db.scalar(sql, {db::text(kProject)}));
  };
  CodeSummary want;
  want.totalFiles = count("SELECT COUNT(*) FROM code_files WHERE project = ?");
  want.totalSymbols = count(
      "SELECT COUNT(*) FROM code_files cf JOIN code_symbols cs ON cs.file_id = cf.id "
      "WHERE cf.project = ?");
  want.totalEdges = count(
      "SELECT COUNT(*) FROM code_files cf JOIN code_edges ce ON ce.file_id = cf.id "
      "WHERE cf.project = ?");
  // Top five files by distinct depending files in the project, ties broken by rowid, with only
  // text-typed names joining.
  for (const auto& row : db.query(R"sql(SELECT cf.relative_path
FROM code_files cf
JOIN code_symbols cs ON cs.file_id = cf.id
JOIN code_edges ce ON ce.to_symbol = cs.name
JOIN code_files ef ON ef.id = ce.file_id
WHERE cf.project = ?1 AND ef.project = ?1 AND ce.file_id != cs.file_id
  AND typeof(cs.name) = 'text'
GROUP BY cf.rowid
ORDER BY COUNT(DISTINCT ce.file_id) DESC, cf.rowid
LIMIT 5)sql",
                                  {db::text(kProject)})) {
    want.topConnectedFiles.push_back(*db::textOf(row[0]));
  }
  // Every row addCodeFile inserts carries this last_parsed value, so it is the expected last
  // ingestion.
  want.lastIngestion = "2026-01-01T00:00:00.000+0000";
  // Ensures the tangle ranks at least five files, so the limit of five is actually reached.
  ASSERT_EQ(want.topConnectedFiles.size(), 5u);
  EXPECT_EQ(computeCodeSummary(kProject, db), want);
}

TEST(Fragility, TopFilesLeaveOutUnscoredAndOtherProjects) {
  testing::TestDatabase t;
  auto& db = t.db();
  auto a = addCodeFile(db, kProject, "a.ts");
  auto b = addCodeFile(db, kProject, "b.ts");
  // c.ts belongs to another project and has no score, so it must be left out of kProject's list.
  addCodeFile(db, "/other", "c.ts");
  db.run("UPDATE code_files SET fragility_score = 0.25 WHERE id = ?", {db::text(a)});
  db.run("UPDATE code_files SET fragility_score = 0.5 WHERE id = ?", {db::text(b)});
  auto top = fetchTopFragileFiles(kProject, 3, db);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0], (FragileFileScore{"b.ts", 0.5}));
  EXPECT_EQ(top[1], (FragileFileScore{"a.ts", 0.25}));
  EXPECT_TRUE(fetchTopFragileFiles("/none", 3, db).empty());
}

}  // namespace
}  // namespace nodrel::codeintel
