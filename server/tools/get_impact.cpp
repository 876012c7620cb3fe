#include "server/tools/get_impact.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "codeintel/impact.h"
#include "codeintel/ingestion.h"
#include "codeintel/ingestion_turn.h"
#include "server/log.h"
#include "server/tool_arguments.h"
#include "server/tools/tool_result.h"

namespace nodrel::server {
namespace {

using nlohmann::json;

constexpr std::int64_t kTopFragileLimit = 3;
// A host keeps a tool result longer than this out of the conversation (it saves it to a file),
// so an answer that meant to be read must stay below it, JSON and Markdown together.
constexpr std::size_t kAnswerLimit = 50'000;
// A path named in a message is cut at this many characters: a given path can be any text.
constexpr std::size_t kNamedPathLimit = 200;
constexpr std::size_t kPathsNamedInFailure = 10;

// How much of each list an answer shows: the JSON lists more changed files than the text names,
// and once the answer is too long every list shows half as much.
struct Shown {
  codeintel::ImpactShown text;
  std::size_t changedFiles = 200;
  std::size_t notIndexed = 50;

  bool halve() {
    std::size_t* all[] = {&text.changedFiles, &text.notIndexed,  &text.dependents, &text.warnings,
                          &text.fragileFiles, &text.predictions, &changedFiles,    &notIndexed};
    bool cut = false;
    for (auto* count : all) {
      cut = cut || *count > 0;
      *count /= 2;
    }
    return cut;
  }
};

std::string namedPath(const std::string& path) {
  if (path.size() <= kNamedPathLimit) return path;
  std::size_t end = kNamedPathLimit;
  // Not inside a UTF-8 sequence.
  while (end > 0 && (static_cast<unsigned char>(path[end]) & 0xC0) == 0x80) --end;
  return path.substr(0, end) + "…";
}

std::string nothingIndexedMessage(const codeintel::ImpactReport& report,
                                  const std::string& project) {
  const auto& paths = report.notIndexedPaths;
  std::string names;
  for (std::size_t i = 0; i < paths.size() && i < kPathsNamedInFailure; ++i) {
    if (i) names += ", ";
    names += namedPath(paths[i]);
  }
  if (paths.size() > kPathsNamedInFailure) {
    names += " and " + std::to_string(paths.size() - kPathsNamedInFailure) + " more";
  }
  return "no indexed file of " + namedPath(codeintel::normaliseProjectPath(project)) +
         " matches the given path(s): " + names +
         ". Ingest the project first, or give paths relative to its root.";
}

json firstOf(const std::vector<std::string>& entries, std::size_t count) {
  json list = json::array();
  for (std::size_t i = 0; i < entries.size() && i < count; ++i) list.push_back(entries[i]);
  return list;
}

json impactAnswer(const codeintel::ImpactReport& report,
                  const std::vector<codeintel::FragileFileScore>& topFragile, const Shown& shown);

json fragileFilesJSON(const std::vector<codeintel::FragileFileScore>& files) {
  json list = json::array();
  for (const auto& file : files) list.push_back({{"path", file.path}, {"score", file.score}});
  return list;
}

}  // namespace

json predictionJSON(const codeintel::Prediction& prediction) {
  return {{"file", prediction.file},
          {"score", roundedScore(prediction.score)},
          {"reason", prediction.reason},
          {"co_change_count", prediction.coChangeCount},
          {"build_failure_count", prediction.buildFailureCount},
          {"test_failure_count", prediction.testFailureCount}};
}

namespace {

json impactAnswer(const codeintel::ImpactReport& report,
                  const std::vector<codeintel::FragileFileScore>& topFragile, const Shown& shown) {
  // The dependents beyond those shown join the report's own cut, direct ones kept first.
  const std::size_t direct = std::min(report.directDependents.size(), shown.text.dependents);
  const std::size_t transitive =
      std::min(report.transitiveDependents.size(), shown.text.dependents - direct);
  const std::int64_t truncated =
      report.truncatedCount +
      static_cast<std::int64_t>(report.directDependents.size() - direct +
                                report.transitiveDependents.size() - transitive);
  json result = {{"success", true},
                 {"report_markdown", codeintel::impactMarkdown(report, shown.text)},
                 {"changed_files", firstOf(report.changedFiles, shown.changedFiles)},
                 {"changed_files_count", report.changedFiles.size()},
                 {"direct_dependents", firstOf(report.directDependents, direct)},
                 {"transitive_dependents", firstOf(report.transitiveDependents, transitive)},
                 {"fragile_files", firstOf(report.fragileFiles, shown.text.fragileFiles)},
                 {"blast_radius", report.blastRadius},
                 {"risk_level", std::string(codeintel::toString(report.riskLevel))},
                 {"truncated_count", truncated},
                 {"high_impact_warnings", firstOf(report.highImpactWarnings, shown.text.warnings)},
                 {"top_fragile_files", fragileFilesJSON(topFragile)}};
  if (!report.notIndexedPaths.empty()) {
    json named = json::array();
    for (std::size_t i = 0; i < report.notIndexedPaths.size() && i < shown.notIndexed; ++i) {
      named.push_back(report.notIndexedPaths[i]);
    }
    result["not_indexed_files"] = std::move(named);
    result["not_indexed_count"] = report.notIndexedPaths.size();
  }
  if (!report.topFragileFiles.empty()) {
    result["top_fragile_files_in_report"] = fragileFilesJSON(report.topFragileFiles);
  }
  if (!report.predictions.empty()) {
    json predictions = json::array();
    for (std::size_t i = 0; i < report.predictions.size() && i < shown.text.predictions; ++i) {
      predictions.push_back(predictionJSON(report.predictions[i]));
    }
    result["predictions"] = std::move(predictions);
    result["predictions_count"] = report.predictions.size();
  }
  return result;
}

}  // namespace

json getImpact(const std::vector<std::string>& files, const std::string& project,
               db::Connection& connection, codeintel::ImpactGraphCache* graphs) {
  if (project.empty()) return failure("project is required");
  if (files.empty()) return failure("files array is required and must not be empty");

  codeintel::ImpactReport report;
  try {
    report = codeintel::analyzeImpact(project, files, connection, graphs);
  } catch (const std::exception& e) {
    logLine(std::string("[nodrel-mcp] getImpact error: ") + e.what());
    return failure(e.what());
  }
  // Blast radius 0 and risk "low" would read as a verdict on files the index does not hold.
  if (report.changedFiles.empty()) {
    std::string message = nothingIndexedMessage(report, project);
    if (codeintel::ingestionRunning(connection)) {
      message += " An ingestion is running now: ask again when it has finished.";
    }
    return failure(message);
  }
  for (auto& path : report.notIndexedPaths) path = namedPath(path);

  // Asked apart from the report, so a failure here costs only this list. The project is named
  // as ingestion stored it, as the report does, so "/app/" and "/app" give the same files.
  std::vector<codeintel::FragileFileScore> topFragile;
  try {
    topFragile = codeintel::fetchTopFragileFiles(codeintel::normaliseProjectPath(project),
                                                 kTopFragileLimit, connection);
  } catch (const std::exception&) {
    topFragile.clear();
  }

  // The lists are cut further, all alike, until the whole answer fits.
  Shown shown;
  json result = impactAnswer(report, topFragile, shown);
  while (result.dump().size() > kAnswerLimit && shown.halve()) {
    result = impactAnswer(report, topFragile, shown);
  }
  return result;
}

const ToolSpec& getImpactTool() {
  static const ToolSpec spec{
      .name = "nodrel_get_impact",
      .description =
          "Analyze the impact of modifying files. Returns direct dependents, transitive "
          "dependents (up to 3 hops), and historically fragile files from git co-change history. "
          "Call this BEFORE modifying high-impact files to understand the blast radius.",
      .properties = {{"files", PropertyType::StringArray,
                      "Array of file paths being changed (absolute or relative to project)"},
                     {"project", PropertyType::String, "Absolute path to the project directory"}},
      .required = {"files", "project"},
      .handler =
          [](const ToolCall& call, MCPServer& server) {
            auto files = stringsOrNone(call.all, "files");
            return getImpact(files, stringOr(call.all, "project", call.projectPath), server.db(),
                             &server.impactGraphs());
          },
      .summary = "read:impact",
      .paths = {{"project"}},
  };
  return spec;
}

}  // namespace nodrel::server
