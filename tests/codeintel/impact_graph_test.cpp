#include "codeintel/impact_graph.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "codeintel/code_generation.h"
#include "codeintel/code_ingestion_service.h"
#include "codeintel/impact.h"
#include "tests/support/temp_home.h"

namespace nodrel::codeintel {
namespace {

namespace fs = std::filesystem;

// 40 files added out of path order, many sharing long folders, so that paths cross the blocks
// the value keeps them in; file i is depended on by files i+1 and i+7 (when they exist), the
// first with an import and i names, the second through names alone.
struct Fixture {
  std::vector<std::string> ids, paths;
  ImpactGraphBuilder builder;
};

Fixture fortyFiles() {
  Fixture f;
  for (int i = 0; i < 40; ++i) {
    const int n = (i * 17) % 40;  // out of order
    f.ids.push_back("id" + std::to_string(n));
    f.paths.push_back((n % 3 ? "cmd/vendor/golang.org/x/tools/" : "src/") + std::string("f") +
                      (n < 10 ? "0" : "") + std::to_string(n) + ".go");
  }
  for (std::size_t i = 0; i < f.ids.size(); ++i) {
    const int n = std::stoi(f.ids[i].substr(2));
    f.builder.addFile(db::text(f.ids[i]), db::text(f.paths[i]), n % 5 != 0);
  }
  std::map<int, std::size_t> positionOf;  // by n
  for (std::size_t i = 0; i < f.ids.size(); ++i) positionOf[std::stoi(f.ids[i].substr(2))] = i;
  for (std::size_t i = 0; i < f.ids.size(); ++i) {
    const int n = std::stoi(f.ids[i].substr(2));
    if (n + 1 < 40) f.builder.addDependent(i, positionOf[n + 1], true, n);
    if (n + 7 < 40) f.builder.addDependent(i, positionOf[n + 7], false, 300);
  }
  return f;
}

TEST(FileGraph, EncodesFilesInPathOrderWithTheirDependentsAndEvidence) {
  auto f = fortyFiles();
  const auto bytes = f.builder.encode();
  ASSERT_TRUE(bytes);
  const auto graph = FileGraph::decode(*bytes);
  ASSERT_TRUE(graph);
  ASSERT_EQ(graph->fileCount(), 40u);
  std::map<std::string, std::string> pathByID;
  for (std::size_t i = 0; i < f.ids.size(); ++i) pathByID[f.ids[i]] = f.paths[i];
  std::string previous;
  for (std::uint32_t number = 0; number < 40; ++number) {
    const std::string path = graph->pathOf(number);
    EXPECT_LT(previous, path);
    previous = path;
    EXPECT_EQ(graph->numberOf(path), number);
  }
  for (std::size_t i = 0; i < f.ids.size(); ++i) {
    SCOPED_TRACE(f.paths[i]);
    const int n = std::stoi(f.ids[i].substr(2));
    const auto number = graph->numberOf(f.paths[i]);
    ASSERT_TRUE(number);
    EXPECT_EQ(graph->hasEdges(*number), n % 5 != 0);
    std::vector<FileGraph::Entry> entries;
    ASSERT_TRUE(graph->dependentsOf(*number, entries));
    EXPECT_EQ(graph->dependentCount(*number), entries.size());
    std::map<std::string, std::pair<bool, std::int64_t>> got, want;
    for (const auto& entry : entries) got[graph->pathOf(entry.file)] = {entry.imports, entry.names};
    if (n + 1 < 40) want[pathByID["id" + std::to_string(n + 1)]] = {true, n};
    if (n + 7 < 40) want[pathByID["id" + std::to_string(n + 7)]] = {false, 300};
    EXPECT_EQ(got, want);
  }
  for (const char* missing : {"", "a.go", "src/f00.g", "src/f00.go/x", "src/f99.go", "zzz"}) {
    EXPECT_FALSE(graph->numberOf(missing)) << missing;
  }
  EXPECT_EQ(graph->pathOf(40), "");
  EXPECT_FALSE(graph->hasEdges(40));
  std::vector<FileGraph::Entry> none;
  EXPECT_FALSE(graph->dependentsOf(40, none));
}

TEST(FileGraph, ProjectsItCannotDescribeEncodeToNothing) {
  {
    ImpactGraphBuilder twoWithOnePath;
    twoWithOnePath.addFile(db::text("a"), db::text("x.go"), true);
    twoWithOnePath.addFile(db::text("b"), db::text("x.go"), true);
    EXPECT_FALSE(twoWithOnePath.encode());
  }
  {
    ImpactGraphBuilder pathNotText;
    pathNotText.addFile(db::text("a"), db::Value(db::Null{}), true);
    EXPECT_FALSE(pathNotText.encode());
  }
  {
    ImpactGraphBuilder unknownDependent;
    unknownDependent.addFile(db::text("a"), db::text("a.go"), true);
    unknownDependent.addDependent(0, 1, true, 1);  // no file was added at position 1
    EXPECT_FALSE(unknownDependent.encode());
  }
  ImpactGraphBuilder empty;
  const auto bytes = empty.encode();
  ASSERT_TRUE(bytes);
  const auto graph = FileGraph::decode(*bytes);
  ASSERT_TRUE(graph);
  EXPECT_EQ(graph->fileCount(), 0u);
  EXPECT_FALSE(graph->numberOf("a.go"));
}

// Every cut and a damaged byte anywhere: the value is refused, or every read stays inside it
// (the sanitizers would catch one that does not).
TEST(FileGraph, ADamagedValueIsRefusedOrReadWithinItsBounds) {
  const auto bytes = *fortyFiles().builder.encode();
  auto readAll = [](const FileGraph& graph) {
    std::vector<FileGraph::Entry> entries;
    for (std::uint32_t n = 0; n < graph.fileCount(); ++n) {
      const auto path = graph.pathOf(n);
      graph.numberOf(path);
      graph.dependentCount(n);
      entries.clear();
      if (graph.dependentsOf(n, entries)) {
        for (const auto& entry : entries) EXPECT_LT(entry.file, graph.fileCount());
      }
    }
  };
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_FALSE(FileGraph::decode(bytes.substr(0, length))) << length;
  }
  EXPECT_FALSE(FileGraph::decode(bytes + "x"));
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (unsigned char flip : {0x01, 0x80, 0xFF}) {
      std::string damaged = bytes;
      damaged[at] = static_cast<char>(damaged[at] ^ flip);
      if (auto graph = FileGraph::decode(damaged)) readAll(*graph);
    }
  }
}

// Ingestion keeps the graph of the rows it wrote; an analysis answers from it exactly as from
// the edges; a run over an unchanged tree keeps it, or builds it again when it is missing; a
// changed file gives a graph of the new counter, and rows written after it was stored make it
// stale, so the analysis reads the edges again.
TEST(ImpactGraph, IngestionKeepsTheGraphOfTheRowsItWrote) {
  testing::TempHome home;
  testing::TestDatabase database;
  auto& db = database.db();
  const fs::path root = home.path() / "project";
  const std::map<std::string, std::string> files = {
      {"go.mod", "module example.com/app\n\ngo 1.19\n"},
      {"store/store.go",
       "package store\n\ntype Store struct{}\n\nfunc Open() *Store { return &Store{} }\n"},
      {"store/cache.go", "package store\n\nfunc (s *Store) Cached() bool { return true }\n"},
      {"api/handler.go",
       "package api\n\nimport \"example.com/app/store\"\n\nfunc Handle() { store.Open() }\n"},
      {"cmd/main.go",
       "package main\n\nimport \"example.com/app/api\"\n\nfunc main() { api.Handle() }\n"},
  };
  for (const auto& [path, text] : files) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path) << text;
  }
  const std::string project = root.string();
  auto ingest = [&] {
    CodeIngestionService service(db);
    service.writeQueue().sync([&] { return service.ingest(project); });
  };
  auto fromEdges = [&](const std::vector<std::string>& changed) {
    db.run("DELETE FROM impact_graphs");
    return analyzeImpact(project, changed, db);
  };
  ingest();
  auto stored = readImpactGraph(project, db);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->generation, codeGeneration(project, db));
  for (const auto& [path, text] : files) {
    if (path == "go.mod") continue;
    SCOPED_TRACE(path);
    ASSERT_TRUE(readImpactGraph(project, db));
    const auto report = analyzeImpact(project, {path}, db);
    EXPECT_EQ(report, fromEdges({path}));
    ingest();  // nothing changed: the graph is built again from the rows as they are
  }
  ASSERT_TRUE(readImpactGraph(project, db));
  EXPECT_EQ(analyzeImpact(project, {"store/store.go"}, db).directDependents,
            (std::vector<std::string>{"api/handler.go", "store/cache.go"}));

  std::ofstream(root / "cmd/main.go") << "package main\n\nfunc main() {}\n";
  ingest();
  const auto after = readImpactGraph(project, db);
  ASSERT_TRUE(after);
  EXPECT_GT(after->generation, stored->generation);
  EXPECT_EQ(analyzeImpact(project, {"api/handler.go"}, db).blastRadius, 0);

  // Rows written beside the graph, as a partial run leaves them.
  const auto cmd = db.scalar("SELECT id FROM code_files WHERE relative_path = 'cmd/main.go'");
  const auto api = db.scalar("SELECT id FROM code_files WHERE relative_path = 'api/handler.go'");
  ASSERT_TRUE(cmd && api);
  db.run(
      "INSERT INTO code_edges (from_symbol, to_symbol, edge_type, file_id) VALUES "
      "('cmd/main.go', 'file:' || ?, 'references', ?)",
      {*api, *cmd});
  bumpCodeGeneration(project, db);
  EXPECT_FALSE(readImpactGraph(project, db));
  EXPECT_EQ(analyzeImpact(project, {"api/handler.go"}, db).directDependents,
            std::vector<std::string>{"cmd/main.go"});
}

}  // namespace
}  // namespace nodrel::codeintel
