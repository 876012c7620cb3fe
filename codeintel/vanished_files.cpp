// codeintel/vanished_files.cpp: the rows of files a project no longer has.
#include "codeintel/code_ingestion_service.h"

#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "codeintel/ingestion_run_settings.h"
#include "db/error.h"
#include "db/savepoint.h"
#include "store/memory_links.h"

namespace nodrel::codeintel {
namespace {

constexpr std::string_view kSelectProjectFileIDs = "SELECT id FROM code_files WHERE project = ?";

constexpr std::string_view kDeleteSymbols = "DELETE FROM code_symbols WHERE file_id = ?";
constexpr std::string_view kDeleteEdges = "DELETE FROM code_edges WHERE file_id = ?";
// The references other files hold to it go with the next derivation of references.
constexpr std::string_view kDeleteStamp = "DELETE FROM code_file_stamps WHERE file_id = ?";
constexpr std::string_view kDeleteFile = "DELETE FROM code_files WHERE id = ?";

}  // namespace

std::int64_t CodeIngestionService::removeVanishedFiles(
    const std::string& project, const std::unordered_set<std::string>& present) {
  std::vector<std::string> vanished;
  {
    auto select = db_.prepare(kSelectProjectFileIDs);
    select.bindText(1, project);
    std::string key;  // one buffer for every id looked up
    while (select.step()) {
      auto id = select.columnText(0);
      if (!id) continue;
      key.assign(*id);
      if (!present.contains(key)) vanished.push_back(key);
    }
  }
  if (vanished.empty()) return 0;
  // A folder moved away, or a store whose ids were written in another form, can leave every
  // file of a large project behind: the rows go in batches as short as the run's writes, so
  // that a hook that meets the lock waits for one batch at most.
  const bool whole = db_.inTransaction();
  std::vector<db::Statement> deletes;
  for (auto sql : {kDeleteSymbols, kDeleteEdges, kDeleteFile}) {
    deletes.push_back(db_.prepare(sql));
  }
  std::optional<db::Statement> deleteStamp;
  if (stampsAvailable_) {
    try {
      deleteStamp.emplace(db_.prepare(kDeleteStamp));
    } catch (const db::Error& error) {
      if (error.isBusyOrLocked()) throw;
    }
  }
  std::size_t next = 0;
  while (next < vanished.size()) {
    db_.beginCall();
    db::Savepoint savepoint(db_, "remove_vanished");
    BatchClock clock(db_);
    const std::size_t first = next;
    while (next < vanished.size()) {
      const auto& id = vanished[next++];
      for (auto& stmt : deletes) {
        stmt.reset();
        stmt.bindText(1, id).run();
      }
      if (deleteStamp) {
        deleteStamp->reset();
        deleteStamp->bindText(1, id).run();
      }
      if (clock.due()) break;
    }
    // The memories' links to the files go with them.
    store::deleteCodeFileLinks(
        std::vector<std::string>(vanished.begin() + static_cast<std::ptrdiff_t>(first),
                                 vanished.begin() + static_cast<std::ptrdiff_t>(next)),
        db_);
    raiseGeneration(project);
    savepoint.commit();
    if (!whole && next < vanished.size()) std::this_thread::sleep_for(kPauseForWaitingWriters);
  }
  return static_cast<std::int64_t>(vanished.size());
}

}  // namespace nodrel::codeintel
