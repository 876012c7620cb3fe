/*
 * Runs one whole ingestion of a project for the ingest tool and reports its counts as JSON. The
 * path is checked three times before anything is read: it must not be empty, it must pass
 * validateProjectPath, and wholeTreeRefusal must not refuse it. After that, the kept impact graphs
 * are dropped, an ingestion turn is held, and the service's ingest runs through its write queue,
 * waiting until it finishes. Any exception is logged and returned as {"success": false, "error":
 * ...}, so neither the function nor the tool handler throws.
 */
#include "server/tools/ingest_project.h"

#include <exception>

#include "codeintel/code_ingestion_service.h"
#include "codeintel/ingestion_turn.h"
#include "server/log.h"
#include "server/tool_arguments.h"
#include "server/validation.h"

namespace nodrel::server {

using nlohmann::json;

json ingestProject(const std::string& projectPath, db::Connection& connection,
                   codeintel::ImpactGraphCache* graphs) {
  if (projectPath.empty()) return {{"success", false}, {"error", "project_path is required"}};
  // A relative path would resolve against the server's own working directory, and a NUL would
  // cut the path short and ingest some other directory.
  if (auto message = validateProjectPath(projectPath)) {
    return {{"success", false}, {"error", *message}};
  }
  if (auto refusal = codeintel::wholeTreeRefusal(projectPath)) {
    return {{"success", false}, {"error", *refusal}};
  }

  // The graphs are cleared before the run starts, so they are gone even if the run fails partway.
  // Ingestion commits file by file, so edges may already have changed by then.
  if (graphs) graphs->clear();
  codeintel::IngestionResult result;
  try {
    // The turn is a scoped object. It spans the whole ingest and is released at the end of the try
    // block, whether the run returns or throws.
    const codeintel::IngestionTurn turn(connection);
    codeintel::CodeIngestionService service(connection);
    // sync hands back the lambda's IngestionResult, which is why result can be assigned here. The
    // lambda captures projectPath by reference.
    result = service.writeQueue().sync([&] { return service.ingest(projectPath); });
  } catch (const std::exception& e) {
    logLine(std::string("[nodrel-mcp] ingestProject error: ") + e.what());
    return {{"success", false}, {"error", e.what()}};
  }
  return {{"success", true},
          {"project", result.project},
          {"files_discovered", result.filesDiscovered},
          {"files_parsed", result.filesParsed},
          {"files_skipped", result.filesSkipped},
          {"symbols_extracted", result.symbolsExtracted},
          {"edges_created", result.edgesCreated},
          {"errors", result.errors}};
}

const ToolSpec& ingestProjectTool() {
  static const ToolSpec spec{
      .name = "nodrel_ingest_project",
      .description =
          "Parse and index all source files in a project directory. Extracts imports, type "
          "declarations, inheritance, and protocol conformances to build a structural dependency "
          "graph. Runs incrementally \u2014 only re-parses files that have changed since the last "
          "ingestion.",
      .properties = {{"project_path", PropertyType::String,
                      "Absolute path to the project directory to ingest"}},
      .required = {"project_path"},
      .handler =
          [](const ToolCall& call, MCPServer& server) {
            // The path is taken from call.projectPath rather than looked up as "project_path" in
            // call.all.
            return ingestProject(call.projectPath, server.db(), &server.impactGraphs());
          },
      .summary = "write:ingest",
      .writes = true,
      .scope = "code_files,code_edges",
      // Ingestion commits file by file so that the hook commands can write between its files;
      // it is not held in one transaction.
      .commitsAsItGoes = true,
  };
  return spec;
}

}  // namespace nodrel::server
