#include "codeintel/inbound_counts.h"

#include <limits>
#include <string_view>

#include "codeintel/code_generation.h"
#include "codeintel/file_dependents.h"
#include "codeintel/impact_edges.h"
#include "codeintel/impact_graph.h"
#include "db/error.h"

namespace nodrel::codeintel {
namespace {

// The stored score rides along, so that a recomputation writes only the scores that changed
// without a second read of the files.
constexpr std::string_view kSelectProjectFiles =
    "SELECT rowid, id, relative_path, fragility_score FROM code_files WHERE project = ?";

// The files' ids, as a list SQLite sorts, are looked up in the order of the symbols' index, so
// its pages are read in turn instead of in the order of the files' paths.
constexpr std::string_view kCountProjectSymbols = R"sql(SELECT COUNT(*)
FROM code_symbols cs
WHERE cs.file_id IN (SELECT id FROM code_files WHERE project = ?))sql";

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
  constexpr auto kNoPosition = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> positions(edges.fileCount(), kNoPosition);  // by edge file number
  for (std::size_t i = 0; i < counts.files.size(); ++i) {
    const auto& file = counts.files[i];
    const std::string* id = db::textOf(file.id);
    const auto number = id ? edges.numberOf(*id) : std::nullopt;
    if (number) positions[*number] = static_cast<std::uint32_t>(i);
    if (graph) graph->addFile(file.id, file.relativePath, number.has_value());
  }
  FileDependentsWalk walk(edges);
  for (std::size_t i = 0; i < counts.files.size(); ++i) {
    auto& file = counts.files[i];
    const std::string* id = db::textOf(file.id);
    if (!id) continue;
    const std::string* path = db::textOf(file.relativePath);
    const auto& dependents =
        walk.of(*id, path ? std::optional<std::string_view>(*path) : std::nullopt);
    if (graph) {
      for (const auto& dependent : dependents) {
        graph->addDependent(i, positions[dependent.file], dependent.imports, dependent.names);
      }
    }
    file.inbound = static_cast<std::int64_t>(dependents.size());
  }
  counts.totalEdges = edges.edgeCount();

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
