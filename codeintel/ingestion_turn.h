// codeintel/ingestion_turn.h: ingestions into one store take turns, so that runs started side by
// side (several windows, a hook and the user) all complete instead of failing on each other's
// write lock.
#pragma once

#include <filesystem>
#include <optional>

#include "db/connection.h"
#include "platform/files.h"

namespace nodrel::codeintel {

// Held for a whole run (files, history, scores). An ingestion writes in many short batches with
// its scores and links after them; two runs interleaving those batches would each wait out the
// busy timeout at some unit of the other, and a third or fourth beside them past it. A run that
// meets another therefore waits for it to end: its files are then found unchanged, so the wait
// costs little more than the other run. Hooks and the server's own writes do not take turns and
// still meet only the short batches.
class IngestionTurn {
 public:
  // Waits until no other ingestion into the connection's database file holds the turn. A
  // database without a file, or a folder where the lock file cannot be made, gives no turn: the
  // run then meets only SQLite's own lock, as before.
  explicit IngestionTurn(db::Connection& connection);
  // The same for the database file at `database`, before it is opened: the runs then also take
  // turns at making the file and its tables.
  explicit IngestionTurn(const std::filesystem::path& database);

 private:
  std::optional<platform::FileLock> lock_;
};

// Whether an ingestion into the connection's database file runs now. Never throws.
bool ingestionRunning(db::Connection& connection);

}  // namespace nodrel::codeintel
