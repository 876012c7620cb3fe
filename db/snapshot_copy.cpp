/*
 * Takes a snapshot of a SQLite database on short-lived raw handles. walCheckpointTruncate folds
 * the log into the main file and ignores any failure. vacuumInto writes a compacted copy from a
 * read-only handle through a bound VACUUM INTO, and reports a failure as a VacuumFailure. The
 * handle and the statement are held by unique_ptr deleters, so every return closes them, and a
 * caller's stop check runs through SQLite's progress handler.
 */
#include "db/snapshot_copy.h"

#include <functional>
#include <memory>
#include <string_view>

#include <sqlite3.h>

#include "platform/files.h"

namespace nodrel::db {
namespace {

constexpr std::string_view kCheckpointTruncate = "PRAGMA wal_checkpoint(TRUNCATE);";
// The destination is bound rather than quoted into the text, so no file name can change the
// statement.
constexpr std::string_view kVacuumInto = "VACUUM INTO ?;";

struct CloseHandle {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using Handle = std::unique_ptr<sqlite3, CloseHandle>;

struct FinalizeStatement {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// sqlite3_open_v2 hands back a handle (holding the error) even when the open fails.
Handle openHandle(const std::filesystem::path& path, int flags, int& rc) {
  sqlite3* raw = nullptr;
  rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  return Handle(raw);
}

// Falls back to "unknown error" when there is no handle or SQLite's message is empty.
std::string messageOf(sqlite3* db) {
  const char* text = db ? sqlite3_errmsg(db) : nullptr;
  return text && *text ? std::string(text) : std::string("unknown error");
}

// Used as SQLite's progress handler, where a nonzero return makes SQLite interrupt the running
// statement with SQLITE_INTERRUPT.
int askToStop(void* data) {
  const auto* stopRequested = static_cast<const std::function<bool()>*>(data);
  return (*stopRequested)() ? 1 : 0;
}

VacuumFailure failureOf(sqlite3* db, int rc, bool stopped) {
  VacuumFailure failure{false, messageOf(db)};
  // Counts as stopped only when the caller asked to stop and SQLite reports an interrupt, so
  // another error that happens while a stop is pending keeps its own cause.
  failure.stopped = stopped && rc == SQLITE_INTERRUPT;
  const int code = db ? sqlite3_extended_errcode(db) : rc;
  switch (code) {
    case SQLITE_IOERR_READ:
    case SQLITE_IOERR_SHORT_READ:
      failure.step = VacuumFailure::Step::read;
      break;
    case SQLITE_FULL:
    case SQLITE_IOERR_WRITE:
    case SQLITE_IOERR_FSYNC:
    case SQLITE_IOERR_TRUNCATE:
    case SQLITE_IOERR_DIR_FSYNC:
      failure.step = VacuumFailure::Step::write;
      break;
    case SQLITE_CANTOPEN:
      failure.step = VacuumFailure::Step::open;
      break;
    default:
      break;
  }
  // The system errno is read only for a classified step; for example SQLITE_IOERR_WRITE gives
  // Step::write together with that write's errno.
  if (failure.step != VacuumFailure::Step::other && db) {
    failure.systemErrno = sqlite3_system_errno(db);
  }
  return failure;
}

}  // namespace

void walCheckpointTruncate(const std::filesystem::path& source) noexcept {
  int rc = SQLITE_OK;
  Handle db = openHandle(source, SQLITE_OPEN_READWRITE, rc);
  // Best effort: an open that fails leaves the log as it is.
  if (rc != SQLITE_OK) return;
  sqlite3_exec(db.get(), std::string(kCheckpointTruncate).c_str(), nullptr, nullptr, nullptr);
}

std::optional<VacuumFailure> vacuumInto(const std::filesystem::path& source,
                                        const std::filesystem::path& destination,
                                        const std::function<bool()>& stopRequested) noexcept {
  try {
    int rc = SQLITE_OK;
    Handle db = openHandle(source, SQLITE_OPEN_READONLY, rc);
    // The message comes from the handle that sqlite3_open_v2 returns even when the open fails.
    if (rc != SQLITE_OK) return VacuumFailure{true, messageOf(db.get())};
    // SQLite would make the copy with the umask's mode; it writes into an empty file as well,
    // which is made here the owner's alone. One already there is SQLite's to refuse.
    platform::createPrivateFile(destination);
    if (stopRequested) {
      // The handler runs every 1000 virtual machine steps; the const_cast only fits SQLite's void*
      // parameter, and askToStop only reads through it.
      sqlite3_progress_handler(db.get(), 1000, &askToStop,
                               const_cast<std::function<bool()>*>(&stopRequested));
    }
    sqlite3_stmt* raw = nullptr;
    rc = sqlite3_prepare_v2(db.get(), kVacuumInto.data(), static_cast<int>(kVacuumInto.size()),
                            &raw, nullptr);
    StatementHandle statement(raw);
    if (rc != SQLITE_OK) return VacuumFailure{false, messageOf(db.get())};
    const std::string target = destination.string();
    rc = sqlite3_bind_text(statement.get(), 1, target.data(), static_cast<int>(target.size()),
                           SQLITE_TRANSIENT);
    // The statement is stepped only when the bind succeeded; a failure of either reaches
    // failureOf.
    if (rc == SQLITE_OK) rc = sqlite3_step(statement.get());
    if (rc != SQLITE_DONE && rc != SQLITE_OK) {
      return failureOf(db.get(), rc, stopRequested && stopRequested());
    }
    return std::nullopt;
  } catch (...) {
    // Any exception, from building strings, creating the file or the stop check, becomes a generic
    // failure so that the function stays noexcept.
    return VacuumFailure{false, "unknown error"};
  }
}

}  // namespace nodrel::db
