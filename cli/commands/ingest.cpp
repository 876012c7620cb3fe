// cli/commands/ingest.cpp: `nodrel ingest --path PATH`: indexes a project's sources through the
// same ingestion service as the server's tool, then mines its git history for co-changes.
#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "cli/commands.h"
#include "cli/output.h"
#include "codeintel/co_change_analyzer.h"
#include "codeintel/code_ingestion_service.h"
#include "codeintel/ingestion_turn.h"
#include "codeintel/run_summary.h"
#include "db/connection.h"
#include "db/data_store.h"
#include "platform/paths.h"

namespace nodrel::cli {
namespace {

void printSummary(const codeintel::IngestionResult& result) {
  writeOut("Ingestion complete: " + result.project + "\n");
  writeOut("  Files discovered:  " + std::to_string(result.filesDiscovered) + "\n");
  writeOut("  Files parsed:      " + std::to_string(result.filesParsed) + "\n");
  writeOut("  Files skipped:     " + std::to_string(result.filesSkipped) + "\n");
  writeOut("  Symbols extracted: " + std::to_string(result.symbolsExtracted) + "\n");
  writeOut("  Edges created:     " + std::to_string(result.edgesCreated) + "\n");
  if (result.errors.empty()) return;
  writeErr("  Errors:\n");
  for (const auto& error : result.errors) writeErr("    - " + error + "\n");
}

// On a terminal a long run shows how far it is, on one line of standard error rewritten in
// place a few times a second; piped or logged, nothing.
class ProgressLine {
 public:
  ProgressLine() : shown_(::isatty(STDERR_FILENO) == 1) {}
  ~ProgressLine() { clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  std::function<void(std::size_t, std::size_t)> callback() {
    if (!shown_) return {};
    return [this](std::size_t done, std::size_t total) {
      const auto now = std::chrono::steady_clock::now();
      if (done < total && now - last_ < std::chrono::milliseconds(100)) return;
      last_ = now;
      writeErr("\r\x1b[K[nodrel] ingesting: " + std::to_string(done) + " of " +
               std::to_string(total) + " files");
      written_ = true;
    };
  }
  void clear() {
    if (written_) writeErr("\r\x1b[K");
    written_ = false;
  }

 private:
  bool shown_;
  bool written_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace

int runIngest(Arguments args) {
  std::optional<std::string> path;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--path") continue;
    if (i + 1 < args.size()) path = args[i + 1];
    break;
  }
  if (!path) {
    writeErr("Usage: nodrel ingest --path PATH\n");
    return 1;
  }
  std::error_code missing;
  if (!std::filesystem::exists(*path, missing)) {
    writeErr("nodrel: directory not found: " + *path + "\n");
    return 1;
  }

  try {
    // Taken before the file is opened, so that runs started at once also take turns at making
    // it; the history and its scores are part of the run, so another run's mining cannot
    // interleave either.
    platform::NodrelPaths::ensureDirectory(db::dataStorePath().parent_path());
    const codeintel::IngestionTurn turn(db::dataStorePath());
    // Ingesting may be the first thing a user does, before `nodrel-app init`. Only this thread
    // uses the connection (the parse and link threads never touch it), and a first run of a
    // large tree makes millions of calls, each of which would otherwise take its mutex.
    db::Connection db = db::openDataStore({.singleThread = true});
    ProgressLine progress;
    codeintel::CodeIngestionService service(db);
    service.onProgress(progress.callback());
    const codeintel::IngestionResult result =
        service.writeQueue().sync([&] { return service.ingest(*path); });
    progress.clear();
    printSummary(result);

    writeOut("Running co-change analysis...\n");
    // Under the project key the files were stored with, so impact and fragility find the pairs
    // however the path was typed.
    // The ingestion scored the files against the pairs of the last mining; newly mined pairs
    // are scored now, so the next unchanged run finds the scores current.
    if (codeintel::CoChangeAnalyzer::analyze(result.project, db, writeErr)) {
      codeintel::refreshFragilityScores(result.project, db);
    }
    writeOut("Co-change analysis complete.\n");
  } catch (const std::exception& error) {
    writeErr("nodrel: ingestion failed: " + std::string(error.what()) + "\n");
    return 1;
  }
  return 0;
}

}  // namespace nodrel::cli
