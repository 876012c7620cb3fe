/*
 * Turns a project's code rows into a CodeSummary, and keeps a copy in code_summaries beside the
 * counter it was computed at. codeSummaryFrom ranks files by inbound count. readStoredCodeSummary
 * joins the stored row with code_generations in one query and gives it up once the counters
 * differ. storeCodeSummary upserts the whole row, storing the top files as a JSON array that is
 * read back through json_each.
 */
#include "codeintel/code_summary.h"

#include <algorithm>
#include <utility>

#include "db/error.h"
#include "db/json_array.h"

namespace nodrel::codeintel {
namespace {

constexpr std::string_view kCountCodeFiles = "SELECT COUNT(*) FROM code_files WHERE project = ?";
// Also bounds the partial sort, so only the first five ranked files are put in order.
constexpr std::size_t kTopConnectedLimit = 5;

// The stored figures with the project's counter of the same moment, so that a summary and the
// rows it describes are compared in one read.
constexpr std::string_view kSelectStoredSummary =
    R"sql(SELECT s.generation, s.total_files, s.total_symbols, s.total_edges,
       s.last_ingestion, s.reference_attempts, s.fragility_inputs,
       COALESCE(g.generation, 0)
FROM code_summaries s
LEFT JOIN code_generations g ON g.project = s.project
WHERE s.project = ?)sql";

// For an array, json_each's key is the element index, so ORDER BY j.key returns the paths in
// stored order.
constexpr std::string_view kSelectStoredTopFiles = R"sql(SELECT j.value
FROM code_summaries s, json_each(s.top_connected_files) j
WHERE s.project = ?
ORDER BY j.key)sql";

constexpr std::string_view kUpsertSummary =
    R"sql(INSERT INTO code_summaries (project, generation, total_files, total_symbols, total_edges,
    top_connected_files, last_ingestion, reference_attempts, fragility_inputs)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT(project) DO UPDATE SET
    generation = excluded.generation,
    total_files = excluded.total_files,
    total_symbols = excluded.total_symbols,
    total_edges = excluded.total_edges,
    top_connected_files = excluded.top_connected_files,
    last_ingestion = excluded.last_ingestion,
    reference_attempts = excluded.reference_attempts,
    fragility_inputs = excluded.fragility_inputs)sql";

}  // namespace

std::int64_t countCodeFiles(const std::string& project, db::Connection& connection) {
  auto files = connection.scalar(kCountCodeFiles, {db::text(project)});
  return files ? db::integerOf(*files).value_or(0) : 0;
}

CodeSummary computeCodeSummary(const std::string& project, db::Connection& connection) {
  return codeSummaryFrom(readProjectCodeCounts(project, connection));
}

CodeSummary codeSummaryFrom(const ProjectCodeCounts& counts) {
  CodeSummary summary;
  summary.totalFiles = static_cast<std::int64_t>(counts.files.size());
  // With no file, symbols, edges and lastIngestion stay at their defaults even when counts holds
  // other values.
  if (summary.totalFiles < 1) return summary;
  summary.totalSymbols = counts.totalSymbols;
  summary.totalEdges = counts.totalEdges;
  std::vector<const ProjectCodeFile*> ranked;
  for (const auto& file : counts.files) {
    if (file.inbound > 0) ranked.push_back(&file);
  }
  const auto first = ranked.begin();
  // With eight ranked files, last is first plus five and only those five are sorted into place;
  // with three, all three are.
  const auto last =
      first + static_cast<std::ptrdiff_t>(std::min(ranked.size(), kTopConnectedLimit));
  std::partial_sort(first, last, ranked.end(), [](const auto* a, const auto* b) {
    // Most inbound first, with equal counts in row order: inbound 4 at rowid 9 ranks before
    // inbound 4 at rowid 12.
    return a->inbound != b->inbound ? a->inbound > b->inbound : a->rowid < b->rowid;
  });
  for (auto it = first; it != last; ++it) {
    // A path that is not text is skipped, so fewer than five names may come out even when five
    // files rank.
    if (const std::string* path = db::textOf((*it)->relativePath)) {
      summary.topConnectedFiles.push_back(*path);
    }
  }
  summary.lastIngestion = counts.lastIngestion;
  return summary;
}

std::optional<StoredCodeSummary> readStoredCodeSummary(const std::string& project,
                                                       db::Connection& connection) {
  try {
    auto rows = connection.query(kSelectStoredSummary, {db::text(project)});
    if (rows.empty()) return std::nullopt;
    const auto& row = rows.front();
    auto generation = db::integerOf(row[0]);
    auto current = db::integerOf(row[7]);
    auto files = db::integerOf(row[1]);
    auto symbols = db::integerOf(row[2]);
    auto edges = db::integerOf(row[3]);
    // A counter that moved since storing (stored 7, now 8) makes the row stale. COALESCE gives 0
    // when the project has no counter row, which matches only a summary stored at generation 0.
    if (!generation || !current || *generation != *current || !files || !symbols || !edges) {
      return std::nullopt;
    }
    StoredCodeSummary stored;
    stored.generation = *generation;
    stored.summary.totalFiles = *files;
    stored.summary.totalSymbols = *symbols;
    stored.summary.totalEdges = *edges;
    if (const std::string* text = db::textOf(row[4])) stored.summary.lastIngestion = *text;
    stored.referenceAttempts = db::integerOf(row[5]);
    if (const std::string* text = db::textOf(row[6])) stored.fragilityInputs = *text;
    for (const auto& path : connection.query(kSelectStoredTopFiles, {db::text(project)})) {
      const std::string* text = db::textOf(path[0]);
      // One non-text entry discards the whole summary rather than returning a shorter list.
      if (!text) return std::nullopt;
      stored.summary.topConnectedFiles.push_back(*text);
    }
    return stored;
  } catch (const db::Error&) {
    return std::nullopt;
  }
}

void storeCodeSummary(const std::string& project, const StoredCodeSummary& stored,
                      db::Connection& connection) {
  const auto& s = stored.summary;
  // An absent referenceAttempts is bound as NULL, not 0, so an unknown count stays distinct from a
  // zero count.
  connection.run(
      kUpsertSummary,
      {db::text(project), stored.generation, s.totalFiles, s.totalSymbols, s.totalEdges,
       db::text(db::sqlJsonArray(s.topConnectedFiles)), db::optionalText(s.lastIngestion),
       stored.referenceAttempts ? db::Value(*stored.referenceAttempts) : db::Value(db::Null{}),
       db::optionalText(stored.fragilityInputs)});
}

}  // namespace nodrel::codeintel
