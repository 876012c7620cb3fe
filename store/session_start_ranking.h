// store/session_start_ranking.h: which of a project's memories a session is shown before it has
// a task to match them against. With no query there is nothing to search for, so the order comes
// from what is stored about each memory: what kind of memory it is (a correction or a decision
// outweighs a passing observation), how often it was said again, its importance, how recently it
// was used and its tier. A memory a later correction contradicts is never among them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/connection.h"
#include "platform/time.h"
#include "store/memory.h"
#include "store/recall.h"

namespace nodrel::store {

// What one memory's standing is made of, apart so the policy can be checked by itself.
struct SessionStartFacts {
  MemoryType type = MemoryType::Observation;
  MemoryTier tier = MemoryTier::Episodic;
  std::int64_t accessCount = 1;  // 1 for a memory written once; each repetition adds one
  std::int64_t importance = 5;
  bool pinned = false;
  platform::Instant lastAccessed{};
};

// The standing of a memory at `now`, higher first; comparable only with other memories' at the
// same `now`. A cold memory's standing is of no use: the ranking never shows the cold tier.
double sessionStartScore(const SessionStartFacts& facts, platform::Instant now);

// Up to `limit` live, non-cold memories stored under the project key, by sessionStartScore,
// best first (equal scores: the newer written first), leaving out every memory that a live
// correction contradicts. The score is the one returned with each. Throws db::Error.
std::vector<ScoredMemory> rankSessionStartMemories(const std::string& project, std::int64_t limit,
                                                   db::Connection& connection);

}  // namespace nodrel::store
