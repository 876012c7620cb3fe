// store/write_path.h: the one door every memory goes through. A body's identity is its
// SHA-256, so writing a stored body reinforces the stored memory instead of adding a row.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "store/memory.h"
#include "store/write_state.h"

namespace nodrel::store {

struct MemoryWrite {
  std::string body;
  MemoryTier tier = MemoryTier::Episodic;
  std::optional<std::string> project = std::nullopt;
  MemoryType type = MemoryType::Observation;
  std::optional<std::string> tags = std::nullopt;
  std::int64_t importance = 5;
  std::optional<std::string> contextPath = std::nullopt;
  std::optional<std::string> sourceSession = std::nullopt;
  // Only an explicit save may bring back a body the user forgot; every other writer leaves it
  // forgotten.
  bool reviveForgotten = false;
  // The body corrects what was stored before (a correction the user typed, also one captured
  // as an observation): the older memories of the project it replaces are linked as
  // contradicted (linkContradictions). Always so for the correction type.
  bool correctsEarlier = false;

  friend bool operator==(const MemoryWrite&, const MemoryWrite&) = default;
};

// The body is that of a forgotten memory and the write may not revive it: nothing was stored.
class ForgottenMemoryError : public std::runtime_error {
 public:
  ForgottenMemoryError() : std::runtime_error("the memory was forgotten") {}
};

// Stores one memory and returns it (the new row, or the stored one it reinforced, as it was
// before the reinforcement). First retries the writes queued in `state`. The row, its full-text
// entry, its vector and its links are committed together, so no interruption leaves a row without
// the others; the vector and links are best effort (their failure does not fail the write). A
// forgotten body is revived only when `reviveForgotten`; otherwise ForgottenMemoryError. Throws
// WriteBlockedError (store/capacity.h) after queueing the write in `state` and posting the
// notification when both budgets are exhausted, or db::Error, having then stored nothing.
Memory writeMemory(const MemoryWrite& write, db::Connection& connection, WriteState& state);

// Retries every write queued in `state` once, oldest first. A write refused for capacity, or
// failing because the database is busy or locked, is queued again; other failures drop it. Never
// throws.
void flushPendingWrites(db::Connection& connection, WriteState& state);

// The identifier of a body: 64 lower-case hexadecimal digits of the SHA-256 of its bytes.
std::string memoryContentHash(std::string_view body);
// The live memory with the identifier, cold ones included; nothing when there is none or the
// row does not decode. Throws db::Error.
std::optional<Memory> fetchMemory(const std::string& id, db::Connection& connection);
// The row of a new memory `id` written by `write` now, or of a forgotten one revived in its
// place, and its full-text entry (the body and tags under the row's rowid, in place of the entry
// a revived row had); 0 when a live row holds the id (it and its entry are left as they are), 1
// otherwise. Run the two under one savepoint; the vector and links are the caller's (writeMemory
// stores them all). Throws db::Error.
int insertMemoryRow(const std::string& id, const MemoryWrite& write, std::int64_t tokens,
                    std::int64_t importance, const std::string& nowText,
                    db::Connection& connection);
// One more access: access_count + 1, last_accessed now, strength + 0.3 up to 1.0.
// Throws db::Error.
void reinforceMemory(const std::string& id, db::Connection& connection);
// A memory the user flagged after it was stored, as the caller read it in the transaction it
// raises it in: importance raised to at least `importance`, `tags` added to its own (each once),
// and its body replaced by `body` (the same exchange with the user's note) under the same id, so
// that a later write of the body it was stored with still finds it. Its full-text entry follows;
// its vector and links stay. With `reused` (it was stored before it was flagged) it also counts
// one more access, as reinforceMemory does. Returns the memory with its new importance, tags and
// body; nothing when no live memory has its id (then nothing is written). Throws db::Error.
std::optional<Memory> raiseMemory(const Memory& stored, std::int64_t importance,
                                  std::string_view tags, const std::string& body, bool reused,
                                  db::Connection& connection);
// The newest live memory of the project written by the session whose body starts with
// `prefix`. Throws db::Error.
std::optional<Memory> findSessionMemory(const std::optional<std::string>& project,
                                        const std::string& sessionID, std::string_view prefix,
                                        db::Connection& connection);
// Up to `limit` live non-cold memories (of the project, when given), most recently accessed
// first. Throws db::Error.
std::vector<Memory> recentMemories(const std::optional<std::string>& project, std::int64_t limit,
                                   db::Connection& connection);

}  // namespace nodrel::store
