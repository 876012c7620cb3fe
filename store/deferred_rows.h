// store/deferred_rows.h: rows that record what a read did (its audit row, the signals of the
// memories it showed) rather than what the user asked to keep. A read answers without waiting
// for another program's write lock; these rows wait here instead and are written, oldest first,
// the next time the lock is free.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "db/connection.h"

namespace nodrel::store {

struct DeferredAuditRow {
  std::string time;  // timestamp and created_at alike, as when the call was made
  std::optional<std::string> sessionID;
  std::string toolName;
  std::optional<std::string> parametersJSON;
  std::optional<std::string> resultSummary;
  std::optional<std::string> impactScope;
};

struct DeferredInjectionSignal {
  std::string memoryID;
  std::string time;  // when the memory was shown
};

using DeferredRow = std::variant<DeferredAuditRow, DeferredInjectionSignal>;

// Past this many waiting rows a flush is made to wait for the lock as a write would, so that a
// lock held for hours costs the reads some waiting rather than unbounded memory.
inline constexpr std::size_t kMaxDeferredRows = 10'000;

// "deferred-rows.json" in the data directory: the rows a server could not write before it
// exited, for the next server to write.
std::filesystem::path deferredRowsPath();

class DeferredRows {
 public:
  void add(DeferredRow row) { rows_.push_back(std::move(row)); }
  bool empty() const noexcept { return rows_.empty(); }
  std::size_t size() const noexcept { return rows_.size(); }
  bool full() const noexcept { return rows_.size() >= kMaxDeferredRows; }

  // Writes every waiting row in one transaction (or inside the caller's), waiting for the lock
  // as long as the connection's busy timeout allows. Returns the rows written. When the lock
  // stays taken, or the transaction fails as a whole, every row stays waiting and the error is
  // thrown. A row whose own insert fails otherwise (its table missing) is dropped and its
  // error's text added to `dropped`, so that one bad row does not hold the others back forever.
  std::size_t flush(db::Connection& connection, std::vector<std::string>* dropped = nullptr);

  // Adds every waiting row to the file at `path` (under its lock) and empties the queue. Throws
  // platform::FileError when the file cannot be written; the rows then stay waiting.
  void spill(const std::filesystem::path& path);
  // Puts the rows of the file at `path` (when there is one) before the waiting ones and removes
  // it, so that two servers never both take them. Entries that do not read are left out.
  void takeSpilled(const std::filesystem::path& path);

 private:
  std::vector<DeferredRow> rows_;
};

}  // namespace nodrel::store
