#include "codeintel/run_summary.h"

#include <cstdio>
#include <exception>
#include <map>
#include <unordered_map>

#include "codeintel/build_failures.h"
#include "codeintel/co_changes.h"
#include "codeintel/code_generation.h"
#include "codeintel/fragility.h"
#include "codeintel/impact_graph.h"
#include "db/error.h"
#include "db/savepoint.h"
#include "platform/sha256.h"

namespace nodrel::codeintel {

namespace {

// The inputs of the project's fragility scores other than its own code rows, as one digest:
// every project's code counter (a file of any project may declare a name that the project's
// edges point at), the co-change totals and the recent build-failure shares. Equal digests
// give equal scores; nothing when a part is unknown.
std::optional<std::string> digestOf(const FragilityTables& tables, db::Connection& connection) {
  if (!tables.buildSharesRead) return std::nullopt;
  auto generations = totalCodeGeneration(connection);
  if (!generations) return std::nullopt;
  std::string text = "generations " + std::to_string(*generations) + "\n";
  auto append = [&](const char* kind, const auto& table) {
    std::map<std::string, double> sorted(table.begin(), table.end());
    for (const auto& [key, value] : sorted) {
      char number[64];
      std::snprintf(number, sizeof number, " %a\n", value);
      text += kind;
      text += ' ';
      text += std::to_string(key.size());
      text += ':';
      text += key;
      text += number;
    }
  };
  append("co", tables.coChanges);
  append("build", tables.buildShares);
  return platform::sha256Hex(text);
}

}  // namespace

void finishScoresAndSummary(const std::string& project, const StoredCodeSummary& known,
                            bool knownValid, db::Connection& connection) {
  connection.beginCall();
  // The tables the digest is made of are the ones the scores are computed from.
  std::optional<FragilityTables> tables;
  std::optional<std::string> inputs;
  try {
    tables = readFragilityTables(project, connection);
    inputs = digestOf(*tables, connection);
  } catch (const db::Error&) {
    inputs.reset();
  }
  const bool scoresCurrent = knownValid && inputs && known.fragilityInputs == inputs;
  std::optional<ProjectCodeCounts> counts;  // read once for the scores and the summary
  ImpactGraphBuilder graph;                 // and the impact graph, from the same rows
  if (!scoresCurrent) {
    try {
      counts = readProjectCodeCounts(project, connection, &graph);
      if (tables) {
        recomputeFragilityScores(*counts, *tables, connection);
      } else {
        recomputeFragilityScores(project, *counts, connection);
      }
    } catch (const std::exception&) {
      // Old or absent scores are still a successful run.
      inputs.reset();
    }
  }
  connection.beginCall();
  storeSummary(project, known, inputs, knownValid, connection, counts ? &*counts : nullptr);
  keepImpactGraph(project, counts ? &graph : nullptr, counts ? counts->generation : std::nullopt,
                  connection);
}

void storeSummary(const std::string& project, const StoredCodeSummary& known,
                  const std::optional<std::string>& inputs, bool knownValid,
                  db::Connection& connection, const ProjectCodeCounts* counts) {
  if (knownValid && known.fragilityInputs == inputs) return;
  try {
    db::Savepoint savepoint(connection, "code_summary");
    auto generation = codeGeneration(project, connection);
    if (!generation) return;
    // Rows written since the figures were found valid, or since the references were derived,
    // are not what they describe: another run rewrote files and owes its own summary.
    if (*generation != known.generation) return;
    StoredCodeSummary stored = known;
    if (!knownValid) {
      stored.summary = counts && counts->generation == generation
                           ? codeSummaryFrom(*counts)
                           : computeCodeSummary(project, connection);
    }
    stored.generation = *generation;
    stored.fragilityInputs = inputs;
    storeCodeSummary(project, stored, connection);
    savepoint.commit();
  } catch (const db::Error&) {
    // Left for the next run to compute.
  }
}

void refreshFragilityScores(const std::string& project, db::Connection& connection) {
  const auto summary = readStoredCodeSummary(project, connection);
  if (summary && summary->referenceAttempts) {
    finishScoresAndSummary(project, *summary, true, connection);
    return;
  }
  // Without a valid summary there is no digest to keep; the next run computes both.
  try {
    connection.beginCall();
    recomputeFragilityScores(project, connection);
  } catch (const std::exception&) {
    // Left to the next run.
  }
}

}  // namespace nodrel::codeintel
