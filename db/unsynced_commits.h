// db/unsynced_commits.h: commits that do not wait for the disk, for rows whose loss in a crash
// of the machine costs little.
#pragma once

#include <cstdint>
#include <optional>

#include "db/connection.h"

namespace nodrel::db {

// While it lives, the connection's commits append to the write-ahead log without syncing it
// ("PRAGMA synchronous = NORMAL"); its destructor puts the setting back. On a disk that another
// process keeps busy a synced commit of a few rows can take a tenth of a second. A crash of the
// process loses nothing committed; a crash of the machine can lose the last such commits, never
// the database's consistency: the log reaches the disk at the next synced commit or checkpoint.
// A setting that cannot be changed leaves the commits synced.
class UnsyncedCommits {
 public:
  explicit UnsyncedCommits(Connection& connection) noexcept;
  ~UnsyncedCommits();
  UnsyncedCommits(const UnsyncedCommits&) = delete;
  UnsyncedCommits& operator=(const UnsyncedCommits&) = delete;

 private:
  Connection& connection_;
  std::optional<std::int64_t> previous_;  // nothing when the setting was left as it was
};

}  // namespace nodrel::db
