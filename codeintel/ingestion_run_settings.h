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

// A run writes in transactions of about this long, files and references alike, so that a hook
// or another writer that meets its lock waits for one batch at most.
inline constexpr auto kWriteBatchDuration = std::chrono::milliseconds(500);
// A writer that meets the lock polls for it every millisecond or so; a run that commits and at
// once begins its next batch would take the lock back before a loaded machine wakes that
// writer, and starve it until its timeout. The pause is a small share of a batch.
inline constexpr auto kPauseForWaitingWriters = std::chrono::milliseconds(5);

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
