// codeintel/ingestion_run_settings.h: connection settings that an ingestion run changes for
// its length, and how long it holds the write lock at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "db/connection.h"
#include "db/error.h"

namespace nodrel::codeintel {

// A run writes in transactions of about this long, files and references alike, once another
// writer waits for its lock, so that a hook or another writer waits for one such batch at most.
inline constexpr auto kWriteBatchDuration = std::chrono::milliseconds(500);
// While nobody waits, a batch runs longer. Each commit copies into the log every page the batch
// changed, and on a large tree a batch changes most pages of the indexes keyed by name, which
// no order of files can write in their order. Fewer commits copy them fewer times: on the Go
// library copied 8 times, batches of 1.5 s wrote an eighth less than batches of 0.5 s, and
// batches of 3 s 7% less again. Where a waiting writer can say so, a batch runs up to
// kLongestWatchedWriteBatch, since such a writer ends it after kWriteBatchDuration; where it
// cannot, up to kLongestWriteBatch, shorter than the two seconds a hook waits for the lock, so
// that a writer whose waiting goes unseen still gets it.
inline constexpr auto kLongestWriteBatch = std::chrono::milliseconds(1500);
inline constexpr auto kLongestWatchedWriteBatch = std::chrono::milliseconds(3000);
// A writer that meets the lock polls for it every millisecond or so; a run that commits and at
// once begins its next batch would take the lock back before a loaded machine wakes that
// writer, and starve it until its timeout. The pause is a small share of a batch.
inline constexpr auto kPauseForWaitingWriters = std::chrono::milliseconds(5);

// When a run's batch has held the write lock long enough: kWriteBatchDuration once another
// connection has waited for the lock since the batch began, the longest batch otherwise.
class BatchClock {
 public:
  explicit BatchClock(db::Connection& connection)
      : connection_(connection), started_(std::chrono::steady_clock::now()) {
    // A writer that waited before the batch began got the lock between batches, or is still
    // waiting and says so again within milliseconds.
    connection_.othersWaited();
    if (connection_.waitersCanSayTheyWait()) longest_ = kLongestWatchedWriteBatch;
  }
  bool due() {
    const auto held = std::chrono::steady_clock::now() - started_;
    if (held > longest_) return true;
    if (held <= kWriteBatchDuration) return false;
    othersWaited_ = othersWaited_ || connection_.othersWaited();
    return othersWaited_;
  }

 private:
  db::Connection& connection_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::duration longest_ = kLongestWriteBatch;
  bool othersWaited_ = false;
};

// Three settings of the caller's connection change for the length of a run and come back when
// it ends, however it ends: a larger page cache, since a run touches the same index pages over
// and over and SQLite's default of about 2 MB spills and rereads them; temporary storage in
// memory, since every file's savepoint otherwise journals each page it touches to a temporary
// file; and a longer log between checkpoints, since each batch rewrites many of the index pages
// the batch before it wrote, and a checkpoint after every batch (at SQLite's default of 1,000
// pages) copies each of them into the database again, where one checkpoint for several batches
// copies it once. A setting that cannot be changed leaves the run slower, not wrong.
class RunSettings {
 public:
  explicit RunSettings(db::Connection& connection) : db_(connection) {
    cacheSize_ = change("cache_size", [](std::int64_t old) {
      return old < 0 && -old >= kRunCacheKibibytes
                 ? std::nullopt
                 : std::optional<std::int64_t>(-kRunCacheKibibytes);
    });
    tempStore_ = change("temp_store", [](std::int64_t old) {
      return old == kTempStoreMemory ? std::nullopt : std::optional<std::int64_t>(kTempStoreMemory);
    });
    checkpointPages_ = change("wal_autocheckpoint", [&](std::int64_t old) {
      const std::int64_t runCheckpointPages = kRunLogBytes / db_.pageSize();
      return old <= 0 || old >= runCheckpointPages
                 ? std::nullopt
                 : std::optional<std::int64_t>(runCheckpointPages);
    });
  }
  ~RunSettings() {
    restore("wal_autocheckpoint", checkpointPages_);
    restore("temp_store", tempStore_);
    restore("cache_size", cacheSize_);
  }
  RunSettings(const RunSettings&) = delete;
  RunSettings& operator=(const RunSettings&) = delete;

 private:
  static constexpr std::int64_t kRunCacheKibibytes = 64 * 1024;
  static constexpr std::int64_t kTempStoreMemory = 2;
  // The log file grows to about this and one batch more before a checkpoint lets the next
  // writer start it over.
  static constexpr std::int64_t kRunLogBytes = 64 * 1024 * 1024;

  // Sets the pragma to what `wanted` makes of its current value; returns the value to restore.
  template <class Wanted>
  std::optional<std::int64_t> change(const std::string& pragma, Wanted wanted) {
    try {
      auto value = db_.scalar("PRAGMA " + pragma + ";");
      auto old = value ? db::integerOf(*value) : std::nullopt;
      if (!old) return std::nullopt;
      auto next = wanted(*old);
      if (!next) return std::nullopt;
      db_.exec("PRAGMA " + pragma + " = " + std::to_string(*next) + ";");
      return old;
    } catch (const db::Error&) {
      return std::nullopt;
    }
  }
  void restore(const std::string& pragma, const std::optional<std::int64_t>& old) noexcept {
    if (!old) return;
    try {
      db_.exec("PRAGMA " + pragma + " = " + std::to_string(*old) + ";");
    } catch (...) {
      // The run's setting stays; it costs memory, not correctness.
    }
  }

  db::Connection& db_;
  std::optional<std::int64_t> cacheSize_;
  std::optional<std::int64_t> tempStore_;
  std::optional<std::int64_t> checkpointPages_;
};

}  // namespace nodrel::codeintel
