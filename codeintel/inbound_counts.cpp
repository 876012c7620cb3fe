#include "codeintel/inbound_counts.h"

#include <string_view>

#include "codeintel/code_generation.h"
#include "codeintel/impact_edges.h"
#include "codeintel/impact_graph.h"
#include "db/error.h"

namespace nodrel::codeintel {
namespace {

// The stored score rides along, so that a recomputation writes only the scores that changed
// without a second read of the files.
constexpr std::string_view kSelectProjectFiles =
    "SELECT rowid, id, relative_path, fragility_score FROM code_files WHERE project = ?";

constexpr std::string_view kCountProjectEdges = R"sql(SELECT COUNT(*)
FROM code_files cf JOIN code_edges ce ON ce.file_id = cf.id
WHERE cf.project = ?)sql";

constexpr std::string_view kCountProjectSymbols = R"sql(SELECT COUNT(*)
FROM code_files cf JOIN code_symbols cs ON cs.file_id = cf.id
WHERE cf.project = ?)sql";

constexpr std::string_view kLastIngestion =
    "SELECT MAX(last_parsed) FROM code_files WHERE project = ?";

}  // namespace

ProjectCodeCounts readProjectCodeCounts(const std::string& project, db::Connection& connection,
                                        ImpactGraphBuilder* graph) {
  ProjectCodeCounts counts;
  const auto before = codeGeneration(project, connection);

  {
    auto stmt = connection.prepare(kSelectProjectFiles);
    stmt.bindText(1, project);
    while (stmt.step()) {
      ProjectCodeFile file;
      file.rowid = db::integerOf(stmt.column(0)).value_or(0);
      file.id = stmt.column(1);
      file.relativePath = stmt.column(2);
      file.storedScore = db::realOf(stmt.column(3));
      counts.files.push_back(std::move(file));
    }
  }
  if (counts.files.empty()) {
    counts.generation = before;
    return counts;
  }

  // A file's inbound count is how many files depend on it, the count its impact answers list.
  const ProjectEdges edges(project, connection);
  if (graph) {
    for (const auto& file : counts.files) {
      const std::string* id = db::textOf(file.id);
      graph->addFile(file.id, file.relativePath, id && edges.hasEdges(*id));
    }
  }
  for (std::size_t i = 0; i < counts.files.size(); ++i) {
    auto& file = counts.files[i];
    const std::string* id = db::textOf(file.id);
    if (!id) continue;
    const std::string* path = db::textOf(file.relativePath);
    PathsByID paths;
    if (path) paths.emplace(*id, *path);
    const auto dependents = edges.dependentsOf({*id}, paths);
    if (graph) graph->setDependents(i, dependents);
    file.inbound = static_cast<std::int64_t>(dependents.size());
    if (file.inbound > 0) counts.inboundByFileID[*id] = static_cast<double>(file.inbound);
  }
  if (auto total = connection.scalar(kCountProjectEdges, {db::text(project)})) {
    counts.totalEdges = db::integerOf(*total).value_or(0);
  }

  if (auto total = connection.scalar(kCountProjectSymbols, {db::text(project)})) {
    counts.totalSymbols = db::integerOf(*total).value_or(0);
  }
  if (auto latest = connection.scalar(kLastIngestion, {db::text(project)})) {
    if (const std::string* text = db::textOf(*latest)) counts.lastIngestion = *text;
  }
  const auto after = codeGeneration(project, connection);
  if (before && after && *before == *after) counts.generation = before;
  return counts;
}

}  // namespace nodrel::codeintel
