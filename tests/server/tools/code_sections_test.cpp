#include "server/tools/code_sections.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codeintel/code_generation.h"
#include "codeintel/code_ingestion_service.h"
#include "codeintel/code_summary.h"
#include "codeintel/ingestion_turn.h"
#include "codeintel/reference_target.h"
#include "tests/support/temp_home.h"

namespace nodrel {
namespace {

using nlohmann::json;

// The code summary's counts and ranking, as these joins define them.
constexpr std::string_view kReferenceSymbolCount = R"sql(
  SELECT COUNT(*) FROM code_symbols cs JOIN code_files cf ON cf.id = cs.file_id
  WHERE cf.project = ?)sql";
constexpr std::string_view kReferenceEdgeCount = R"sql(
  SELECT COUNT(*) FROM code_edges ce JOIN code_files cf ON cf.id = ce.file_id
  WHERE cf.project = ?)sql";
constexpr std::string_view kReferenceTopConnected = R"sql(
  SELECT cf.relative_path, COUNT(DISTINCT ce.file_id) AS inbound_count
  FROM code_symbols cs
  JOIN code_edges ce ON ce.to_symbol = cs.name
  JOIN code_files cf ON cf.id = cs.file_id
  JOIN code_files cf_edge ON cf_edge.id = ce.file_id
  WHERE cf.project = ? AND cf_edge.project = ? AND ce.file_id != cs.file_id
    AND typeof(cs.name) = 'text' AND cf.relative_path IS NOT NULL
  GROUP BY cf.id
  ORDER BY inbound_count DESC, cf.rowid
  LIMIT 5)sql";

// Files ranked by the files that depend on them: here, all of one package, the files with an
// edge to a name they declare, each linked to its declarers by the reference ingestion stores. A
// name declared twice counts its users once; uses from the same file, from another project's files
// or from no file are not counted, a blob name matches no text target, NULLs match nothing, and a
// file whose path is not text sees no one.
TEST(CodeStructure, CountsAndRanksAsTheJoinsDefineThem) {
  testing::TestDatabase database;
  db::Connection& db = database.db();
  const auto file = [&](const char* id, const char* project, const db::Value& path) {
    db.run(
        "INSERT INTO code_files (id, project, relative_path, last_parsed) VALUES (?, ?, ?, "
        "'2026-01-01T00:00:00.000+0000')",
        {db::text(id), db::text(project), path});
  };
  const auto symbol = [&](const char* fileID, const db::Value& name) {
    db.run("INSERT INTO code_symbols (file_id, name, kind) VALUES (?, ?, 'class')",
           {db::text(fileID), name});
  };
  const auto uses = [&](const char* fileID, const db::Value& target, int times) {
    for (int i = 0; i < times; ++i) {
      db.run(
          "INSERT INTO code_edges (from_symbol, to_symbol, edge_type, file_id) "
          "VALUES ('x', ?, 'inherits', ?)",
          {target, db::text(fileID)});
    }
  };
  const auto references = [&](const char* fileID, const char* declarer) {
    db.run(
        "INSERT INTO code_edges (from_symbol, to_symbol, edge_type, file_id) "
        "VALUES ('x', ?, 'references', ?)",
        {db::text(codeintel::fileReferenceTarget(declarer)), db::text(fileID)});
  };
  for (const char* id : {"fa", "fb", "fc", "fd", "ff", "fg"}) {
    file(id, "/p", db::text(std::string(id + 1) + ".kt"));
  }
  file("fe", "/p", db::Null{});
  file("fq", "/q", db::text("q.kt"));
  symbol("fa", db::text("A"));
  symbol("fa", db::text("A"));
  symbol("fb", db::text("B"));
  symbol("fc", db::text("Shared"));
  symbol("fd", db::text("Shared"));
  symbol("fe", db::text("E"));
  symbol("ff", db::text("F"));
  symbol("fg", db::Blob{"G"});
  symbol("fg", db::Null{});
  symbol("fq", db::text("A"));
  symbol("gone", db::text("B"));
  uses("fb", db::text("A"), 3);
  uses("fc", db::text("A"), 2);
  uses("fa", db::text("A"), 4);
  uses("fq", db::text("A"), 5);
  uses("gone", db::text("A"), 2);
  uses("fa", db::text("B"), 2);
  uses("fd", db::text("B"), 1);
  uses("fq", db::text("B"), 1);
  uses("fa", db::text("Shared"), 4);
  uses("fc", db::text("Shared"), 1);
  uses("fa", db::text("E"), 6);
  uses("fa", db::text("F"), 1);
  uses("fa", db::text("G"), 7);
  uses("fb", db::Null{}, 2);
  for (const auto& [user, declarer] :
       std::vector<std::pair<const char*, const char*>>{{"fb", "fa"},
                                                        {"fc", "fa"},
                                                        {"fa", "fb"},
                                                        {"fd", "fb"},
                                                        {"fa", "fc"},
                                                        {"fa", "fd"},
                                                        {"fc", "fd"},
                                                        {"fa", "fe"},
                                                        {"fa", "ff"}})
    references(user, declarer);

  const json structure = server::fetchCodeStructure("/p", db);
  // a: b and c; b: a and d; d: a and c; c: a; f: a; e has no path, g's names are bytes.
  EXPECT_EQ(structure["top_connected_files"], json({"a.kt", "b.kt", "d.kt", "c.kt", "f.kt"}));
  EXPECT_EQ(structure["total_symbols"], 9);
  EXPECT_EQ(structure["total_edges"], 42);  // 33 and the 9 references

  json reference = json::array();
  for (const auto& row : db.query(kReferenceTopConnected, {db::text("/p"), db::text("/p")})) {
    if (const std::string* path = db::textOf(row[0])) reference.push_back(*path);
  }
  EXPECT_EQ(structure["top_connected_files"], reference);
  EXPECT_EQ(json(db::integerOf(*db.scalar(kReferenceSymbolCount, {db::text("/p")})).value()),
            structure["total_symbols"]);
  EXPECT_EQ(json(db::integerOf(*db.scalar(kReferenceEdgeCount, {db::text("/p")})).value()),
            structure["total_edges"]);
}

// A run that has written nothing yet leaves the last run's figures standing. Once its batches
// change the rows, the section says the run is on and counts the files stored so far, rather
// than scan tables that grow under it; when it ends, the figures are those of the rows.
TEST(CodeStructure, WhileAnIngestionWritesTheProjectItSaysSo) {
  testing::TestDatabase database;
  db::Connection& db = database.db();
  codeintel::CodeIngestionService service(db);
  const std::string project =
      service.writeQueue()
          .sync([&] { return service.ingest(testing::fixturePath("server/connected").string()); })
          .project;
  const json finished = server::fetchCodeStructure(project, db);
  ASSERT_EQ(finished["total_files"], 4) << finished.dump();

  std::optional<codeintel::IngestionTurn> running(std::in_place, db);
  EXPECT_EQ(server::fetchCodeStructure(project, db), finished);
  // A batch of the run: one more file, the project's counter raised with it.
  db.run(
      "INSERT INTO code_files (id, project, relative_path, last_parsed) VALUES ('new', ?, "
      "'src/d.ts', '2030-01-01T00:00:00.000+0000')",
      {db::text(project)});
  codeintel::bumpCodeGeneration(project, db);
  const json during = server::fetchCodeStructure(project, db);
  EXPECT_EQ(during["ingested"], true);
  EXPECT_EQ(during["ingestion_running"], true);
  EXPECT_EQ(during["total_files"], 5);
  EXPECT_TRUE(during["note"].is_string());
  EXPECT_FALSE(during.contains("top_connected_files"));
  // A project with no files is not ingested, whatever else runs.
  EXPECT_EQ(server::fetchCodeStructure("/elsewhere", db), json({{"ingested", false}}));

  running.reset();
  const json after = server::fetchCodeStructure(project, db);
  const auto summary = codeintel::computeCodeSummary(project, db);
  EXPECT_FALSE(after.contains("ingestion_running"));
  EXPECT_EQ(after["total_files"], 5);
  EXPECT_EQ(after["total_symbols"], summary.totalSymbols);
  EXPECT_EQ(after["top_connected_files"], json(summary.topConnectedFiles));
  EXPECT_EQ(after["last_ingestion"], "2030-01-01T00:00:00.000+0000");
}

}  // namespace
}  // namespace nodrel
