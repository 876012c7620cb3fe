/*
 * Checks how memories are ordered for the start of a new session, first through the pure score and
 * then through the database query that picks a project's memories. The score tests build facts
 * with ages measured from one fixed instant, so each pair compares exactly; they check that
 * corrections, decisions, repeated or remembered facts, the semantic tier and pinning each lift a
 * memory over a fresher plain exchange, and that hand-edited values stay finite and bounded. The
 * ranking tests insert rows by raw SQL, bypassing the write path, to set types, tiers, use counts
 * and times directly. They check which rows the query leaves out, that it keeps reading past
 * contradicted memories until the count is met, how it breaks ties, and how it honours the count.
 */
#include "store/session_start_ranking.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "db/connection.h"
#include "platform/time.h"
#include "tests/support/temp_home.h"

namespace nodrel::store {
namespace {

using namespace std::chrono_literals;

// One fixed instant, so every age below is an exact offset from it rather than from the running
// clock.
const platform::Instant kNow =
    platform::sharedTimestampFormatter().parse("2026-06-01T12:00:00.000+0000").value();

// Builds unpinned facts whose last access lies `age` before kNow; a negative age puts the last
// access after kNow, which the odd-value test relies on.
SessionStartFacts facts(MemoryType type, std::int64_t uses, std::int64_t importance,
                        std::chrono::hours age, MemoryTier tier = MemoryTier::Episodic) {
  return {.type = type,
          .tier = tier,
          .accessCount = uses,
          .importance = importance,
          .pinned = false,
          .lastAccessed = kNow - age};
}

// Each pair: what a new session needs first, then what it can do without. Captured exchanges are
// observations of importance 5; /remember notes observations of importance 9.
TEST(SessionStartScore, WhatMattersComesFirst) {
  // Each case names its reason in `why`, which becomes the trace label when the comparison fails.
  struct Case {
    std::string why;
    SessionStartFacts first;
    SessionStartFacts second;
  };
  const Case cases[] = {
      {"a month-old correction over today's captured exchange",
       facts(MemoryType::Correction, 1, 5, 24h * 30), facts(MemoryType::Observation, 1, 5, 1h)},
      {"a two-month-old decision over yesterday's captured exchange",
       facts(MemoryType::Decision, 1, 5, 24h * 60), facts(MemoryType::Observation, 1, 5, 24h)},
      {"a fact said on three days over one said once, both remembered",
       facts(MemoryType::Observation, 3, 9, 24h * 20), facts(MemoryType::Observation, 1, 9, 24h)},
      {"a fact said twice over this week's captured exchange",
       facts(MemoryType::Observation, 2, 5, 24h * 10), facts(MemoryType::Observation, 1, 5, 2h)},
      {"a /remember note over a captured exchange of the same day",
       facts(MemoryType::Observation, 1, 9, 24h), facts(MemoryType::Observation, 1, 5, 24h)},
      {"of two captured exchanges, the newer", facts(MemoryType::Observation, 1, 5, 24h),
       facts(MemoryType::Observation, 1, 5, 24h * 9)},
      {"a settled fact over the same fact as an episode",
       facts(MemoryType::Fact, 1, 5, 24h * 40, MemoryTier::Semantic),
       facts(MemoryType::Fact, 1, 5, 24h * 40)},
      {"a correction over the decision of the same day", facts(MemoryType::Correction, 1, 5, 24h),
       facts(MemoryType::Decision, 1, 5, 24h)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Strictly greater: a tie between the two fails the case just as a reversed order would.
    EXPECT_GT(sessionStartScore(c.first, kNow), sessionStartScore(c.second, kNow));
  }
}

// A pinned observation of the lowest importance, a year old, still beats a day-old correction, so
// the pin weighs more than type, age and importance together.
TEST(SessionStartScore, PinnedAndOddValues) {
  SessionStartFacts pinned = facts(MemoryType::Observation, 1, 1, 24h * 365);
  pinned.pinned = true;
  EXPECT_GT(sessionStartScore(pinned, kNow),
            sessionStartScore(facts(MemoryType::Correction, 1, 5, 24h), kNow));
  // Values edited by hand neither break the order (NaN) nor outweigh everything.
  for (const SessionStartFacts odd :
       {facts(MemoryType::Observation, -4, 5, 1h), facts(MemoryType::Observation, 0, 5, 1h),
        facts(MemoryType::Observation, 1, 5000, 1h), facts(MemoryType::Observation, 1, 5, -24h)}) {
    const double score = sessionStartScore(odd, kNow);
    EXPECT_TRUE(std::isfinite(score));
    EXPECT_LT(score, sessionStartScore(facts(MemoryType::Correction, 1, 5, 1h), kNow));
  }
}

// Rows put in by hand: types, tiers, uses and times the write path would not give at once.
struct Row {
  std::string id;
  std::string type = "observation";
  std::string tier = "episodic";
  std::optional<std::string> project = "/p";
  std::int64_t uses = 1;
  std::int64_t importance = 5;
  // A default member initializer runs at every construction, so each Row takes the clock text at
  // the moment it is built unless the test sets the field itself.
  std::string lastAccessed = platform::currentTimestampText();
  bool deleted = false;
};

// created_at and last_accessed both take r.lastAccessed; a deleted row gets that same text as
// deleted_at, a live row gets NULL there. The body is derived from the id, so each row's body
// differs.
void insert(db::Connection& db, const Row& r) {
  db.run(
      "INSERT INTO memories (id, tier, body, project, type, created_at, last_accessed, "
      "access_count, importance, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {db::text(r.id), db::text(r.tier), db::text("Body of " + r.id + "."),
       db::optionalText(r.project), db::text(r.type), db::text(r.lastAccessed),
       db::text(r.lastAccessed), db::Value(r.uses), db::Value(r.importance),
       r.deleted ? db::text(r.lastAccessed) : db::Value(db::Null{})});
}

std::vector<std::string> ids(const std::vector<ScoredMemory>& ranked) {
  std::vector<std::string> out;
  for (const auto& r : ranked) out.push_back(r.memory.id);
  return out;
}

TEST(RankSessionStartMemories, TheProjectsLiveMemoriesBestFirst) {
  testing::TestDatabase t;
  auto& db = t.db();
  // The query takes no instant, so rows here are stamped relative to the real clock rather than to
  // kNow.
  const std::string monthAgo =
      platform::sharedTimestampFormatter().format(platform::now() - 24h * 30);
  insert(db, {.id = "exchange"});
  insert(db, {.id = "decision", .type = "decision", .lastAccessed = monthAgo});
  insert(db, {.id = "repeated", .uses = 4, .importance = 9, .lastAccessed = monthAgo});
  insert(db, {.id = "corrected-note", .importance = 9});
  insert(db, {.id = "correction", .type = "correction"});
  // "cold", "deleted", "elsewhere", "global" and "odd-tier" are all corrections, the strongest
  // type, so any of them passing the filter would rank first and break the expected order.
  insert(db, {.id = "cold", .type = "correction", .tier = "cold"});
  insert(db, {.id = "deleted", .type = "correction", .deleted = true});
  insert(db, {.id = "elsewhere", .type = "correction", .project = "/q"});
  insert(db, {.id = "global", .type = "correction", .project = std::nullopt});
  insert(db, {.id = "odd-tier", .type = "correction", .tier = "archive"});
  // The contradicts link from "correction" to "corrected-note" is what removes the note, although
  // its importance of 9 would otherwise rank it.
  db.run(
      "INSERT INTO memory_links (src_id, dst_id, link_type, weight, created_at) VALUES "
      "('correction', 'corrected-note', 'contradicts', 1.0, ?)",
      {db::text(platform::currentTimestampText())});

  // Neither cold, deleted, nor another project's or no project's memories, nor the corrected
  // note; today's captured exchange after the month-old decision and the fact said four times.
  const auto ranked = rankSessionStartMemories("/p", 20, db);
  // Four rows out of ten inserted: the five filtered corrections and the contradicted note are
  // gone.
  ASSERT_EQ(ranked.size(), 4u);
  EXPECT_EQ(ranked[0].memory.id, "correction");
  // A set, because the test does not fix the order between the month-old decision and the
  // four-times-used fact, only that both come between the correction and today's exchange.
  EXPECT_EQ((std::set<std::string>{ranked[1].memory.id, ranked[2].memory.id}),
            (std::set<std::string>{"decision", "repeated"}));
  EXPECT_EQ(ranked[3].memory.id, "exchange");
  for (std::size_t i = 1; i < ranked.size(); ++i) EXPECT_GE(ranked[i - 1].score, ranked[i].score);
  // With a count of 2 the result is the head of the full ranking, whichever of the middle pair
  // came second there.
  EXPECT_EQ(ids(rankSessionStartMemories("/p", 2, db)),
            (std::vector<std::string>{"correction", ranked[1].memory.id}));
  EXPECT_TRUE(rankSessionStartMemories("/p", 0, db).empty());
  EXPECT_TRUE(rankSessionStartMemories("/nothing", 5, db).empty());
}

// When the best memories were all corrected, the ranking reads on until it has its count.
TEST(RankSessionStartMemories, ReadsPastCorrectedMemories) {
  testing::TestDatabase t;
  auto& db = t.db();
  insert(db, {.id = "fix", .type = "correction"});
  for (int i = 0; i < 60; ++i) {
    const std::string id = "old" + std::to_string(i);
    insert(db, {.id = id, .type = "decision"});
    db.run(
        "INSERT INTO memory_links (src_id, dst_id, link_type, weight, created_at) VALUES "
        "('fix', ?, 'contradicts', 1.0, '2026-01-01T00:00:00.000+0000')",
        {db::text(id)});
  }
  for (int i = 0; i < 5; ++i) insert(db, {.id = "note" + std::to_string(i)});
  const auto ranked = rankSessionStartMemories("/p", 5, db);
  ASSERT_EQ(ranked.size(), 5u);
  EXPECT_EQ(ranked[0].memory.id, "fix");
  // rfind with position 0 tests that the id starts with "note".
  for (std::size_t i = 1; i < ranked.size(); ++i)
    EXPECT_EQ(ranked[i].memory.id.rfind("note", 0), 0u);
}

// Same type, uses, importance and access time give equal scores, so only insertion order separates
// the three; the last inserted must come first.
TEST(RankSessionStartMemories, EqualStandingShowsTheLaterWrittenFirst) {
  testing::TestDatabase t;
  auto& db = t.db();
  const std::string when = platform::currentTimestampText();
  for (const char* id : {"first", "second", "third"}) insert(db, {.id = id, .lastAccessed = when});
  EXPECT_EQ(ids(rankSessionStartMemories("/p", 3, db)),
            (std::vector<std::string>{"third", "second", "first"}));
}

}  // namespace
}  // namespace nodrel::store
