#include "codeintel/fragility.h"

#include <algorithm>

#include "codeintel/build_failures.h"
#include "codeintel/co_changes.h"
#include "db/json_array.h"
#include "db/savepoint.h"

namespace nodrel::codeintel {
namespace {

// By rowid, which the files were read with, rather than through the index of the long text
// ids; the id still guards against a row of another file that took over the rowid since.
constexpr std::string_view kUpdateScore =
    "UPDATE code_files SET fragility_score = ? WHERE rowid = ? AND id = ?";

constexpr std::string_view kSelectTopFiles = R"sql(SELECT relative_path, fragility_score
FROM code_files
WHERE project = ?
ORDER BY fragility_score DESC
LIMIT ?)sql";

template <typename Table>
double largestOr(const Table& table, double fallback) {
  if (table.empty()) return fallback;
  double best = table.begin()->second;
  for (const auto& [key, value] : table) best = std::max(best, value);
  return best;
}

}  // namespace

std::unordered_map<std::string, double> fetchInboundCounts(const std::string& project,
                                                           db::Connection& connection) {
  std::unordered_map<std::string, double> inbound;
  for (const auto& file : readProjectCodeCounts(project, connection).files) {
    const std::string* id = db::textOf(file.id);
    if (id && file.inbound > 0) inbound[*id] = static_cast<double>(file.inbound);
  }
  return inbound;
}

void recomputeFragilityScores(const std::string& project, db::Connection& connection) {
  recomputeFragilityScores(project, readProjectCodeCounts(project, connection), connection);
}

FragilityTables readFragilityTables(const std::string& project, db::Connection& connection) {
  FragilityTables tables;
  tables.coChanges = fetchCoChangeTotals(project, connection);
  // A failing count lowers scores by their build term only, never the rest of the score.
  try {
    tables.buildShares = fetchRecentBuildFailureShares(project, connection);
  } catch (const std::exception&) {
    tables.buildShares.clear();
    tables.buildSharesRead = false;
  }
  return tables;
}

void recomputeFragilityScores(const std::string& project, const ProjectCodeCounts& counts,
                              db::Connection& connection) {
  recomputeFragilityScores(counts, readFragilityTables(project, connection), connection);
}

void recomputeFragilityScores(const ProjectCodeCounts& counts, const FragilityTables& tables,
                              db::Connection& connection) {
  if (counts.files.empty()) return;
  const auto& coChanges = tables.coChanges;
  const auto& buildShares = tables.buildShares;
  // Of the files that have dependents; 1 when none has.
  std::int64_t mostInbound = 0;
  for (const auto& file : counts.files) {
    if (db::textOf(file.id)) mostInbound = std::max(mostInbound, file.inbound);
  }
  const double maxInbound = mostInbound > 0 ? static_cast<double>(mostInbound) : 1.0;
  const double maxCo = largestOr(coChanges, 1.0);

  db::Savepoint savepoint(connection, "fragility");
  auto update = connection.prepare(kUpdateScore);
  for (const auto& file : counts.files) {
    const std::string* id = db::textOf(file.id);
    const std::string* path = db::textOf(file.relativePath);
    if (!id || !path) continue;
    auto co = coChanges.find(*path);
    auto build = buildShares.find(*path);
    const double inboundValue = static_cast<double>(file.inbound);
    const double coValue = co == coChanges.end() ? 0.0 : co->second;
    const double inboundTerm = maxInbound > 0 ? inboundValue / maxInbound : 0.0;
    const double coTerm = maxCo > 0 ? (coValue / maxCo) * 0.4 : 0.0;
    const double buildTerm = 0.1 * (build == buildShares.end() ? 0.0 : build->second);
    const double score = (coTerm + inboundTerm * 0.5) + buildTerm;
    // Scores that did not change are not written again, so a run over an unchanged tree leaves
    // the database file as it was.
    if (file.storedScore == score) continue;
    update.bindDouble(1, score).bindInt(2, file.rowid).bindText(3, *id);
    update.run();
    update.reset();
  }
  savepoint.commit();
}

std::vector<FragileFileScore> fetchTopFragileFiles(const std::string& project, std::int64_t limit,
                                                   db::Connection& connection) {
  std::vector<FragileFileScore> top;
  auto stmt = connection.prepare(kSelectTopFiles);
  stmt.bindText(1, project).bindInt(2, limit);
  while (stmt.step()) {
    auto path = stmt.column(0);
    auto score = db::realOf(stmt.column(1));
    if (auto text = db::textOf(path); text && score) top.push_back({*text, *score});
  }
  return top;
}

}  // namespace nodrel::codeintel
