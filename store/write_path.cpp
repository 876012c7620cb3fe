#include "store/write_path.h"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <utility>

#include "db/error.h"
#include "db/savepoint.h"
#include "db/statement.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "platform/time.h"
#include "store/capacity.h"
#include "store/memory_links.h"
#include "store/pending_write_queue.h"
#include "store/vector_store.h"

namespace nodrel::store {
namespace {

// Writing the body of a soft-deleted memory is a wish to remember it again: the row is revived
// as a fresh memory in place (same rowid), every column as a new insert would set it. A live
// row, stored by the other program since the lookup, is left alone and changes nothing.
constexpr std::string_view kInsertMemory = R"sql(
    INSERT INTO memories (
      id, tier, body, body_tokens, project, context_path, type, tags, created_at, last_accessed,
      access_count, strength, importance, pinned, evidence_count, parent_id, source_session,
      predicted_future_use, condition_type, condition_value, surface_condition,
      trigger_keywords, depth, is_top_level, active_rule_ids)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 1.0, ?, 0, 1, NULL, ?, 0.5, ?, ?, ?, ?, ?, ?, ?)
    ON CONFLICT(id) DO UPDATE SET
      tier = excluded.tier, body = excluded.body, body_tokens = excluded.body_tokens,
      project = excluded.project, context_path = excluded.context_path, type = excluded.type,
      tags = excluded.tags, created_at = excluded.created_at,
      last_accessed = excluded.last_accessed, access_count = excluded.access_count,
      strength = excluded.strength, importance = excluded.importance, pinned = excluded.pinned,
      evidence_count = excluded.evidence_count, parent_id = excluded.parent_id,
      source_session = excluded.source_session,
      predicted_future_use = excluded.predicted_future_use,
      condition_type = excluded.condition_type, condition_value = excluded.condition_value,
      surface_condition = excluded.surface_condition,
      trigger_keywords = excluded.trigger_keywords, depth = excluded.depth,
      is_top_level = excluded.is_top_level, active_rule_ids = excluded.active_rule_ids,
      deleted_at = NULL
    WHERE memories.deleted_at IS NOT NULL)sql";

// The entry a row had before (a revived row's from its deleted life, a raised row's old body).
constexpr std::string_view kDeleteFTS = R"sql(
    DELETE FROM memories_fts WHERE rowid = (SELECT rowid FROM memories WHERE id = ?))sql";

constexpr std::string_view kFetchMemory = R"sql(
    SELECT id, tier, body, body_tokens, project, context_path, type, tags, created_at,
           last_accessed, access_count, strength, importance, pinned, evidence_count, parent_id,
           source_session, predicted_future_use, condition_type, condition_value,
           surface_condition, trigger_keywords, depth, is_top_level
    FROM memories WHERE id = ? AND deleted_at IS NULL LIMIT 1)sql";

// 1 for a live row, 0 for a forgotten one, no row for a body never stored. Most writes store a
// new body: this answers them without preparing the read of every column.
constexpr std::string_view kIsLive = "SELECT deleted_at IS NULL FROM memories WHERE id = ? LIMIT 1";

constexpr std::string_view kReinforceMemory = R"sql(
    UPDATE memories
    SET access_count = access_count + 1, last_accessed = ?, strength = MIN(strength + 0.3, 1.0)
    WHERE id = ?)sql";

// Under the row's rowid; nothing when the row is missing.
constexpr std::string_view kInsertFTS = R"sql(
    INSERT INTO memories_fts(rowid, body, tags)
    SELECT rowid, ?, ? FROM memories WHERE id = ? LIMIT 1)sql";

constexpr std::string_view kRecentForProject = R"sql(
    SELECT id, tier, body, body_tokens, project, context_path, type, tags, created_at,
           last_accessed, access_count, strength, importance, pinned, evidence_count, parent_id,
           source_session, predicted_future_use, condition_type, condition_value,
           surface_condition, trigger_keywords, depth, is_top_level
    FROM memories
    WHERE project = ? AND tier != 'cold' AND deleted_at IS NULL
    ORDER BY last_accessed DESC
    LIMIT ?)sql";

constexpr std::string_view kRecentAll = R"sql(
    SELECT id, tier, body, body_tokens, project, context_path, type, tags, created_at,
           last_accessed, access_count, strength, importance, pinned, evidence_count, parent_id,
           source_session, predicted_future_use, condition_type, condition_value,
           surface_condition, trigger_keywords, depth, is_top_level
    FROM memories
    WHERE tier != 'cold' AND deleted_at IS NULL
    ORDER BY last_accessed DESC
    LIMIT ?)sql";

// With a time in ?6, also one more access as kReinforceMemory counts it.
constexpr std::string_view kRaiseMemory = R"sql(
    UPDATE memories
    SET importance = MAX(importance, ?1), tags = ?2, body = ?3, body_tokens = ?4,
        access_count = access_count + (?6 IS NOT NULL), last_accessed = IFNULL(?6, last_accessed),
        strength = IIF(?6 IS NULL, strength, MIN(strength + 0.3, 1.0))
    WHERE id = ?5 AND deleted_at IS NULL)sql";

// By the project's index first; the session and the body's start then sort out its few rows.
constexpr std::string_view kSessionMemoryWithPrefix = R"sql(
    SELECT id, tier, body, body_tokens, project, context_path, type, tags, created_at,
           last_accessed, access_count, strength, importance, pinned, evidence_count, parent_id,
           source_session, predicted_future_use, condition_type, condition_value,
           surface_condition, trigger_keywords, depth, is_top_level
    FROM memories
    WHERE project IS ? AND deleted_at IS NULL AND source_session = ?
      AND substr(body, 1, length(?)) = ?
    ORDER BY created_at DESC
    LIMIT 1)sql";

constexpr std::int64_t kLowestImportance = 1;
constexpr std::int64_t kHighestImportance = 10;

// Runs `sql`, which writes the row of `id`; when it wrote one, the row's full-text entry (its
// body and tags, empty text when none) takes the place of the one it had, so that no row is
// searchable by a body it no longer holds. Returns the rows written.
int writeRowAndEntry(std::string_view sql, std::initializer_list<db::Value> bindings,
                     const std::string& id, const std::string& body,
                     const std::optional<std::string>& tags, db::Connection& connection) {
  const int written = connection.run(sql, bindings);
  if (written == 0) return 0;
  connection.run(kDeleteFTS, {db::text(id)});
  connection.run(kInsertFTS, {db::text(body), db::text(tags.value_or("")), db::text(id)});
  return written;
}

PendingMemoryWrite pendingFrom(const MemoryWrite& w, platform::Instant queuedAt) {
  return {w.body,       w.tier,        w.project,       w.type,   w.tags,
          w.importance, w.contextPath, w.sourceSession, queuedAt, w.reviveForgotten};
}

MemoryWrite writeFrom(const PendingMemoryWrite& p) {
  return {p.body,       p.tier,        p.project,       p.type,           p.tags,
          p.importance, p.contextPath, p.sourceSession, p.reviveForgotten};
}

void queueRefusedWrite(WriteState& state, const MemoryWrite& write) {
  state.pending.enqueue(pendingFrom(write, platform::now()));
  postBothTiersFullNotification(state.pending, state.notifications);
}

// The memory a write stores, as it was stored at `nowText`.
Memory newMemory(const MemoryWrite& write, const std::string& id, std::int64_t tokens,
                 std::int64_t importance, const std::string& nowText) {
  Memory memory;
  memory.id = id;
  memory.tier = write.tier;
  memory.body = write.body;
  memory.bodyTokens = tokens;
  memory.project = write.project;
  memory.contextPath = write.contextPath;
  memory.type = write.type;
  memory.tags = write.tags;
  const platform::Instant stored =
      platform::sharedTimestampFormatter().parse(nowText).value_or(platform::now());
  memory.createdAt = stored;
  memory.lastAccessed = stored;
  memory.accessCount = 1;
  memory.strength = 1.0;
  memory.importance = importance;
  memory.pinned = false;
  memory.evidenceCount = 1;
  memory.sourceSession = write.sourceSession;
  memory.predictedFutureUse = 0.5;
  memory.depth = 0;
  memory.isTopLevel = false;
  return memory;
}

// The row and its full-text entry, both or neither: a row without its entry would never be
// searchable, since a later write of the same body only reinforces it. False, with nothing
// written, when a live row holds the id.
bool insertMemory(const std::string& id, const MemoryWrite& write, std::int64_t tokens,
                  std::int64_t importance, const std::string& nowText, db::Connection& connection) {
  db::Savepoint savepoint(connection, "nodrel_write_memory");
  const bool stored = insertMemoryRow(id, write, tokens, importance, nowText, connection) != 0;
  savepoint.commit();
  return stored;
}

// What hangs on a new memory's row: its vector, its links and, for a correction, what it
// contradicts. Best effort: none of it fails the write.
void storeExtras(const std::string& id, const MemoryWrite& write, db::Connection& connection,
                 WriteState& state) {
  try {
    // One commit for all their rows instead of one per link keeps a write that links to many
    // memories fast.
    db::Savepoint extras(connection, "nodrel_memory_extras");
    try {
      if (auto vector = embed(write.body)) {
        storeEmbedding(id, *vector, connection);
        if (state.keptVectors != nullptr) state.keptVectors->noteVectorStored();
      }
    } catch (const std::exception&) {
      // Recall does without the vector signal for this memory.
    }
    try {
      createMemoryLinks(id, write.body, connection, state.analyses);
    } catch (const std::exception&) {
      // The memory stands without links; graph expansion simply does not reach it.
    }
    if (write.correctsEarlier || write.type == MemoryType::Correction) {
      try {
        linkContradictions(id, write.body, write.project, connection);
      } catch (const std::exception&) {
        // What it replaces is still shown beside it until a later correction links it.
      }
    }
    extras.commit();
  } catch (const std::exception&) {
    // The memory itself is stored; only what the failed commit held is missing.
  }
}

// Stores one write without flushing the pending queue first, so the flush can call it too.
Memory storeWrite(const MemoryWrite& write, db::Connection& connection, WriteState& state) {
  // The body's id and size, worked out before anything is decided.
  const std::string id = memoryContentHash(write.body);
  const std::int64_t tokens = platform::tokenEstimate(write.body);
  std::optional<db::Value> live = connection.scalar(kIsLive, {db::text(id)});
  std::optional<Memory> existing;
  if (live && db::integerOf(*live) == 1) {
    existing = fetchMemory(id, connection);
    // Forgotten or removed by the other program between the two reads.
    if (!existing) live = connection.scalar(kIsLive, {db::text(id)});
  }
  if (!existing && !write.reviveForgotten && live && db::integerOf(*live) == 0) {
    throw ForgottenMemoryError();
  }
  if (!existing) {
    try {
      enforceCapacity(connection, state.notifications);
    } catch (const WriteBlockedError&) {
      queueRefusedWrite(state, write);
      throw;
    }
  }

  const auto& formatter = platform::sharedTimestampFormatter();
  const platform::Instant writtenAt = platform::now();
  const std::string nowText = formatter.format(writtenAt);

  if (existing) {
    reinforceMemory(id, connection);
    return *existing;
  }

  const std::int64_t importance =
      std::clamp(write.importance, kLowestImportance, kHighestImportance);
  // One transaction for the row and everything that hangs on it: a process stopped between two
  // commits would leave a memory that no later write completes, since it only reinforces.
  db::Savepoint whole(connection, "nodrel_write_memory_whole");
  if (!insertMemory(id, write, tokens, importance, nowText, connection)) {
    // The other program stored the body after our lookup: ours is a second write of it.
    std::optional<Memory> live = fetchMemory(id, connection);
    // Forgotten by the other program since the lookup: left forgotten.
    if (!live && !write.reviveForgotten) throw ForgottenMemoryError();
    reinforceMemory(id, connection);
    whole.commit();
    if (live) return *live;
    return newMemory(write, id, tokens, importance, nowText);
  }
  storeExtras(id, write, connection, state);
  whole.commit();

  return newMemory(write, id, tokens, importance, nowText);
}

}  // namespace

Memory writeMemory(const MemoryWrite& write, db::Connection& connection, WriteState& state) {
  flushPendingWrites(connection, state);
  return storeWrite(write, connection, state);
}

void flushPendingWrites(db::Connection& connection, WriteState& state) {
  std::vector<PendingMemoryWrite> taken;
  try {
    taken = state.pending.takeAll();
  } catch (const std::exception&) {
    return;
  }
  for (const PendingMemoryWrite& pending : taken) {
    try {
      storeWrite(writeFrom(pending), connection, state);
    } catch (const WriteBlockedError&) {
      // Already queued again, stamped with this attempt, and announced.
    } catch (const db::Error& error) {
      // The other program holding the database is no reason to lose the write.
      if (error.isBusyOrLocked()) {
        try {
          state.pending.enqueue(pending);
        } catch (const std::exception&) {
        }
      }
    } catch (const std::exception&) {
      // Dropped: the write cannot be stored as it stands.
    }
  }
}

std::string memoryContentHash(std::string_view body) {
  return platform::digestHexString(platform::sha256Digest(body));
}

std::optional<Memory> fetchMemory(const std::string& id, db::Connection& connection) {
  db::Statement statement = connection.prepare(kFetchMemory);
  statement.bindText(1, id);
  if (!statement.step()) return std::nullopt;
  return memoryFromRow(statement.row());
}

int insertMemoryRow(const std::string& id, const MemoryWrite& write, std::int64_t tokens,
                    std::int64_t importance, const std::string& nowText,
                    db::Connection& connection) {
  const std::string_view tier = toString(write.tier);
  const std::string_view type = toString(write.type);
  return writeRowAndEntry(
      kInsertMemory,
      {db::text(id), db::text(tier), db::text(write.body), db::Value(tokens),
       db::optionalText(write.project), db::optionalText(write.contextPath), db::text(type),
       db::optionalText(write.tags), db::text(nowText), db::text(nowText), db::Value(importance),
       db::optionalText(write.sourceSession), db::Null{}, db::Null{}, db::Null{}, db::Null{},
       db::Value(std::int64_t{0}), db::Value(std::int64_t{0}), db::Null{}},
      id, write.body, write.tags, connection);
}

void reinforceMemory(const std::string& id, db::Connection& connection) {
  connection.run(kReinforceMemory, {db::text(platform::currentTimestampText()), db::text(id)});
}

std::optional<Memory> raiseMemory(const Memory& stored, std::int64_t importance,
                                  std::string_view tags, const std::string& body, bool reused,
                                  db::Connection& connection) {
  Memory memory = stored;
  std::vector<std::string> merged;
  auto add = [&merged](std::string_view list) {
    for (std::string_view rest = list; !rest.empty();) {
      const std::size_t comma = rest.find(',');
      const std::string tag = platform::trimWhitespace(rest.substr(0, comma));
      if (!tag.empty() && std::find(merged.begin(), merged.end(), tag) == merged.end()) {
        merged.push_back(tag);
      }
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  };
  add(memory.tags.value_or(""));
  add(tags);
  std::string joined;
  for (const std::string& tag : merged) joined += (joined.empty() ? "" : ",") + tag;
  memory.importance =
      std::clamp(std::max(memory.importance, importance), kLowestImportance, kHighestImportance);
  memory.tags = joined.empty() ? std::nullopt : std::optional<std::string>(joined);
  memory.body = body;
  memory.bodyTokens = platform::tokenEstimate(body);
  db::Savepoint savepoint(connection, "nodrel_raise_memory");
  const db::Value usedAt =
      reused ? db::text(platform::currentTimestampText()) : db::Value(db::Null{});
  const int raised =
      writeRowAndEntry(kRaiseMemory,
                       {db::Value(memory.importance), db::optionalText(memory.tags), db::text(body),
                        db::Value(memory.bodyTokens), db::text(memory.id), usedAt},
                       memory.id, body, memory.tags, connection);
  savepoint.commit();
  if (raised == 0) return std::nullopt;
  return memory;
}

std::optional<Memory> findSessionMemory(const std::optional<std::string>& project,
                                        const std::string& sessionID, std::string_view prefix,
                                        db::Connection& connection) {
  const db::Value bindings[] = {db::optionalText(project), db::text(sessionID),
                                db::text(std::string(prefix)), db::text(std::string(prefix))};
  std::vector<Memory> found = queryMemories(kSessionMemoryWithPrefix, bindings, connection);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::vector<Memory> recentMemories(const std::optional<std::string>& project, std::int64_t limit,
                                   db::Connection& connection) {
  if (project) {
    const db::Value bindings[] = {db::text(*project), db::Value(limit)};
    return queryMemories(kRecentForProject, bindings, connection);
  }
  const db::Value bindings[] = {db::Value(limit)};
  return queryMemories(kRecentAll, bindings, connection);
}

}  // namespace nodrel::store
