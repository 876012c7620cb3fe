/*
 * Exercises the memory write path against a database in a temporary home: the content hash that
 * serves as a memory's id, reinforcement of an existing body instead of a second row, the defaults
 * and clamps of a new row, and the full-text mirror that must succeed with the row. It also drives
 * capacity refusal: writes refused while both tier budgets are full go into the run's pending
 * queue and announce the queued count, and each later write first retries that queue. Further
 * tests cover revival of soft-deleted bodies, locked-database retries, raising a memory in place,
 * and the fetch and recent-memory reads. Each WriteState carries one run's pending queue and
 * notification center, which is why two runs can share a database yet neither hear nor retry the
 * other's refusals.
 */
#include "store/write_path.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "db/error.h"
#include "platform/notifications.h"
#include "platform/time.h"
#include "platform/user_defaults.h"
#include "store/capacity.h"
#include "store/pending_write_queue.h"
#include "tests/support/temp_home.h"

namespace nodrel::store {
namespace {

// Subscribes to one notification name on the given center for as long as the Recorder lives and
// keeps each delivered notification in arrival order.
class Recorder {
 public:
  Recorder(std::string_view name, platform::NotificationCenter& center)
      : observer_(
            std::string(name), [this](const platform::Notification& n) { seen.push_back(n); },
            center) {}
  // Uses at() rather than operator[], so a notification without a queued count throws instead of
  // yielding a default.
  std::vector<std::int64_t> queuedCounts() const {
    std::vector<std::int64_t> out;
    for (const auto& n : seen) out.push_back(n.userInfo.at("queuedCount"));
    return out;
  }
  std::vector<platform::Notification> seen;

 private:
  platform::ScopedObserver observer_;
};

std::vector<std::string> bodies(const std::vector<PendingMemoryWrite>& writes) {
  std::vector<std::string> out;
  for (const auto& w : writes) out.push_back(w.body);
  return out;
}

// Budget keys set through UserDefaults are removed only by liftBudgets, so tests that fill both
// tiers call it before expecting a write to succeed.
class WritePathTest : public ::testing::Test {
 protected:
  // Returns -1 when the query gives no value or a non-integer, so a wrong query shows as a
  // mismatch rather than a crash.
  std::int64_t count(const std::string& sql) {
    auto v = db_.scalar(sql);
    return v ? db::integerOf(*v).value_or(-1) : -1;
  }
  db::Value column(const std::string& sql) { return db_.scalar(sql).value_or(db::Null{}); }

  // Active 2 KB of 2 KB and cold 1 KB of 1 KB: every new body is refused.
  void fillBothTiers() {
    writeMemory({.body = std::string(2000, 'a')}, db_, writes_);
    writeMemory({.body = std::string(1000, 'c')}, db_, writes_);
    db_.run("UPDATE memories SET tier = 'cold' WHERE body = ?", {db::text(std::string(1000, 'c'))});
    platform::UserDefaults::set(std::string(kActiveBudgetKey), 2000);
    platform::UserDefaults::set(std::string(kColdBudgetKey), 1000);
  }
  void liftBudgets() {
    platform::UserDefaults::remove(std::string(kActiveBudgetKey));
    platform::UserDefaults::remove(std::string(kColdBudgetKey));
  }

  // Declaration order matters: db_ is initialized from home_, and members are built in the order
  // they are declared.
  testing::TempHome home_;
  db::Connection db_ = home_.openDatabase();
  WriteState writes_;
};

// The third body is built with an explicit length so its embedded NUL byte is part of the hashed
// bytes rather than ending the string.
TEST(ContentHash, IsLowerCaseHexSHA256OfTheBytes) {
  struct Case {
    std::string body;
    const char* want;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(memoryContentHash(c.body), c.want);
  }
}

// The 5 ms pause ensures the reinforcement's millisecond timestamp text sorts strictly after
// `before`.
TEST_F(WritePathTest, SameBodyTwiceReinforcesOneRow) {
  const Memory first =
      writeMemory({.body = "Prefer tabs in Makefiles", .tags = "style"}, db_, writes_);
  EXPECT_EQ(fetchMemory(first.id, db_), first);  // what it returns is what it stored
  const std::string before = platform::currentTimestampText();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));

  const Memory second =
      writeMemory({.body = "Prefer tabs in Makefiles", .tags = "style"}, db_, writes_);

  // The second write returns the row as it stood before the reinforcement, so access count 1 is
  // expected here while the stored count is already 2.
  EXPECT_EQ(second, first);  // as read before the reinforcement
  EXPECT_EQ(second.accessCount, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), 1);
  EXPECT_EQ(count("SELECT access_count FROM memories"), 2);
  EXPECT_EQ(column("SELECT strength FROM memories"), db::Value(1.0));
  EXPECT_GT(*db::textOf(column("SELECT last_accessed FROM memories")), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories_fts"), 1);
  // At most one vector row: the test allows the vector to be missing but not duplicated.
  EXPECT_LE(count("SELECT COUNT(*) FROM memory_vectors"), 1);
}

// Five more writes of the same body with other metadata all reinforce the first row: its metadata
// stays and the count reaches 1 + 5 = 6.
TEST_F(WritePathTest, IdentityIgnoresEverythingButTheBody) {
  const Memory first = writeMemory({.body = "Run the linter before pushing",
                                    .tier = MemoryTier::Semantic,
                                    .project = "/work/a",
                                    .type = MemoryType::Rule,
                                    .tags = "ci"},
                                   db_, writes_);
  const MemoryWrite others[] = {
      {.body = "Run the linter before pushing", .project = "/work/b"},
      {.body = "Run the linter before pushing", .type = MemoryType::Fact},
      {.body = "Run the linter before pushing", .tier = MemoryTier::Procedural},
      {.body = "Run the linter before pushing", .tags = "other"},
      {.body = "Run the linter before pushing"},
  };
  for (const auto& w : others) EXPECT_EQ(writeMemory(w, db_, writes_).id, first.id);
  auto row = db_.query("SELECT tier, project, type, tags, access_count FROM memories");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0], (db::Row{"semantic", "/work/a", "rule", "ci", std::int64_t{6}}));
}

// No trimming or case folding happens before hashing, so each variant gets its own id, row and
// full-text row.
TEST_F(WritePathTest, TrailingSpaceAndCaseMakeOtherMemories) {
  const Memory a = writeMemory({.body = "Use tabs"}, db_, writes_);
  const Memory b = writeMemory({.body = "Use tabs "}, db_, writes_);
  const Memory c = writeMemory({.body = "use tabs"}, db_, writes_);
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a.id, c.id);
  EXPECT_NE(b.id, c.id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories_fts"), 3);
}

// Every column not given by the write is read back to pin down the insert defaults. The comparison
// created_at = last_accessed reads 1 when both are equal, and length(created_at) of 28 fixes the
// width of the timestamp text.
TEST_F(WritePathTest, NewRowHasTheInsertDefaults) {
  const Memory m = writeMemory({.body = "The build uses CMake presets",
                                .project = "/p",
                                .type = MemoryType::Decision,
                                .importance = 7,
                                .contextPath = "CMakePresets.json",
                                .sourceSession = "s-1"},
                               db_, writes_);
  auto rows = db_.query(
      "SELECT id, tier, body_tokens, project, context_path, type, tags, access_count, strength, "
      "importance, pinned, evidence_count, parent_id, source_session, predicted_future_use, "
      "condition_type, condition_value, surface_condition, trigger_keywords, depth, "
      "is_top_level, active_rule_ids, deleted_at, created_at = last_accessed, length(created_at) "
      "FROM memories");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (db::Row{m.id,
                              "episodic",
                              std::int64_t{7},
                              "/p",
                              "CMakePresets.json",
                              "decision",
                              db::Null{},
                              std::int64_t{1},
                              1.0,
                              std::int64_t{7},
                              std::int64_t{0},
                              std::int64_t{1},
                              db::Null{},
                              "s-1",
                              0.5,
                              db::Null{},
                              db::Null{},
                              db::Null{},
                              db::Null{},
                              std::int64_t{0},
                              std::int64_t{0},
                              db::Null{},
                              db::Null{},
                              std::int64_t{1},
                              std::int64_t{28}}));
  EXPECT_EQ(m.id, memoryContentHash("The build uses CMake presets"));
  EXPECT_EQ(m.createdAt, m.lastAccessed);
}

// Each body embeds the given value, so every case is a new row; a repeated body would only
// reinforce and keep the first importance. The 64-bit extremes check that clamping never
// overflows.
TEST_F(WritePathTest, ImportanceIsClampedToOneToTen) {
  struct Case {
    std::int64_t given;
    std::int64_t stored;
  };
  const Case cases[] = {
      {0, 1},   {-3, 1},  {std::numeric_limits<std::int64_t>::min(), 1}, {1, 1}, {7, 7},
      {10, 10}, {42, 10}, {std::numeric_limits<std::int64_t>::max(), 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const std::string body = "importance " + std::to_string(c.given);
    const Memory m = writeMemory({.body = body, .importance = c.given}, db_, writes_);
    EXPECT_EQ(m.importance, c.stored);
    EXPECT_EQ(fetchMemory(m.id, db_)->importance, c.stored);
  }
}

// The full-text row shares the memory's rowid; a memory with NULL tags is mirrored with an empty
// tags string.
TEST_F(WritePathTest, FullTextRowMirrorsBodyAndTagsUnderTheRowid) {
  writeMemory({.body = "alpha without tags"}, db_, writes_);
  writeMemory({.body = "beta with tags", .tags = "remember,flagged"}, db_, writes_);
  auto rows = db_.query(
      "SELECT m.body, m.tags, f.tags FROM memories m JOIN memories_fts f ON f.rowid = m.rowid "
      "ORDER BY m.rowid");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (db::Row{"alpha without tags", db::Null{}, ""}));
  EXPECT_EQ(rows[1], (db::Row{"beta with tags", "remember,flagged", "remember,flagged"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories_fts WHERE memories_fts MATCH 'beta'"), 1);
}

// A reinforcement stays in the cold tier, announces nothing and adds no audit row, even while both
// tiers are full; the final write shows that a new body would still be refused.
TEST_F(WritePathTest, ColdMemoryIsReinforcedWhereItIsWithoutACapacityCheck) {
  const Memory m = writeMemory({.body = "An archived observation"}, db_, writes_);
  db_.run("UPDATE memories SET tier = 'cold' WHERE id = ?", {db::text(m.id)});
  fillBothTiers();
  Recorder refused(kBothTiersFullNotification, writes_.notifications);

  const Memory again = writeMemory({.body = "An archived observation"}, db_, writes_);

  EXPECT_EQ(again.tier, MemoryTier::Cold);
  EXPECT_EQ(*db::textOf(column("SELECT tier FROM memories WHERE body = 'An archived observation'")),
            "cold");
  EXPECT_EQ(count("SELECT access_count FROM memories WHERE body = 'An archived observation'"), 2);
  EXPECT_TRUE(refused.seen.empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), 0);
  EXPECT_THROW(writeMemory({.body = "something new"}, db_, writes_), WriteBlockedError);
}

// The refusal must throw WriteBlockedError with the usage message, queue the write unchanged,
// announce one queued write and store nothing in memories or the audit log.
TEST_F(WritePathTest, BothTiersFullRefusesQueuesAndAnnounces) {
  fillBothTiers();
  const std::int64_t rowsBefore = count("SELECT COUNT(*) FROM memories");
  Recorder refused(kBothTiersFullNotification, writes_.notifications);
  const MemoryWrite write{.body = "refused body",
                          .tier = MemoryTier::Semantic,
                          .project = "/p",
                          .type = MemoryType::KeyPoint,
                          .tags = "t",
                          .importance = 42,
                          .contextPath = "a.cpp",
                          .sourceSession = "s"};
  const auto before = platform::now();
  try {
    writeMemory(write, db_, writes_);
    ADD_FAILURE() << "not refused";
  } catch (const WriteBlockedError& e) {
    EXPECT_STREQ(e.what(),
                 "Nodrel is at capacity. Active: 2 KB/2 KB. Cold: 1 KB/1 KB. Raise a cap or "
                 "delete cold archive to continue.");
  }
  const auto after = platform::now();

  const auto queued = writes_.pending.items();
  ASSERT_EQ(queued.size(), 1u);
  PendingMemoryWrite want{
      "refused body",    MemoryTier::Semantic, "/p", MemoryType::KeyPoint, "t", 42, "a.cpp", "s",
      queued[0].queuedAt};
  // queuedAt is copied from the queued item because only its range is checked, on the next two
  // lines.
  EXPECT_EQ(queued[0], want);  // importance as given: the clamp belongs to the insert
  EXPECT_GE(queued[0].queuedAt, before);
  EXPECT_LE(queued[0].queuedAt, after);
  EXPECT_EQ(refused.queuedCounts(), std::vector<std::int64_t>{1});
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), rowsBefore);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories WHERE body = 'refused body'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), 0);
}

// The fourth write retries the three queued ones first: each is refused again and requeued in its
// old order with a new queuedAt, and every requeue announces the running count, giving 1, 2, 3 and
// then 4 for the new write.
TEST_F(WritePathTest, QueuedWritesAreRetriedFirstAndRequeuedInOrder) {
  fillBothTiers();
  for (const char* body : {"one", "two", "three"}) {
    EXPECT_THROW(writeMemory({.body = body}, db_, writes_), WriteBlockedError);
  }
  const auto firstStamps = writes_.pending.items();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Recorder refused(kBothTiersFullNotification, writes_.notifications);

  EXPECT_THROW(writeMemory({.body = "four"}, db_, writes_), WriteBlockedError);

  const auto queued = writes_.pending.items();
  EXPECT_EQ(bodies(queued), (std::vector<std::string>{"one", "two", "three", "four"}));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_GT(queued[i].queuedAt, firstStamps[i].queuedAt);
  EXPECT_EQ(refused.queuedCounts(), (std::vector<std::int64_t>{1, 2, 3, 4}));
}

// The announced count is the items held in memory plus the items in the spill file.
TEST_F(WritePathTest, QueuedCountAddsTheSpilledFile) {
  fillBothTiers();
  for (int i = 0; i < 25; ++i) {
    writes_.pending.enqueue({.body = "queued " + std::to_string(i), .queuedAt = platform::now()});
  }
  writes_.pending.spillToDisk();  // 25 in the file, 25 in memory
  Recorder refused(kBothTiersFullNotification, writes_.notifications);
  EXPECT_THROW(writeMemory({.body = "one too many"}, db_, writes_), WriteBlockedError);
  // The 25 retries refill memory beside the file's 25; the new write makes 26 held, which
  // spills only the new write after the 25 already in the file and keeps 25: those are counted
  // twice, in memory and in the file.
  std::vector<std::int64_t> want;
  // Retry k of the 25 announces k held in memory plus the file's 25, giving 26 through 50.
  for (int held = 1; held <= 25; ++held) want.push_back(held + 25);
  want.push_back(25 + 26);
  EXPECT_EQ(refused.queuedCounts(), want);
  EXPECT_EQ(writes_.pending.size(), 25u);
  EXPECT_EQ(writes_.pending.fileCount(), 26);
}

// Once the budgets are lifted, one successful write drains the queue oldest first and then stores
// its own body; the length filter keeps the two long fill bodies out of the order check, and the
// full-text count of 6 is those two plus the four short ones.
TEST_F(WritePathTest, RaisedBudgetLetsQueuedWritesInOldestFirst) {
  fillBothTiers();
  for (const char* body : {"one", "two", "three"}) {
    EXPECT_THROW(writeMemory({.body = body}, db_, writes_), WriteBlockedError);
  }
  liftBudgets();

  const Memory own = writeMemory({.body = "four"}, db_, writes_);

  EXPECT_EQ(own.body, "four");
  EXPECT_TRUE(writes_.pending.items().empty());
  std::vector<std::string> order;
  for (const auto& row : db_.query("SELECT body FROM memories WHERE length(body) < 10 "
                                   "ORDER BY rowid")) {
    order.push_back(*db::textOf(row[0]));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories_fts"), 6);
}

// With the full-text table gone the insert throws and leaves no row in memories, so the row and
// its mirror are stored together or not at all. An access count of 1 after the table is recreated
// shows the retry made a fresh row.
TEST_F(WritePathTest, FailedFullTextMirrorStoresNothingAndARetryStoresItWhole) {
  db_.exec("DROP TABLE memories_fts;");
  EXPECT_THROW(writeMemory({.body = "searchable later"}, db_, writes_), db::Error);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), 0);

  db_.exec("CREATE VIRTUAL TABLE memories_fts USING fts5(body, tags);");
  const Memory m = writeMemory({.body = "searchable later"}, db_, writes_);
  EXPECT_EQ(m.accessCount, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories_fts WHERE memories_fts MATCH 'searchable'"), 1);
}

// Dropping the vector and link tables makes those steps fail, yet the memory and its full-text row
// are still stored and the write returns normally.
TEST_F(WritePathTest, VectorAndLinkFailuresLeaveTheMemoryStored) {
  writeMemory({.body = "Deploys of the Billing service go through Jenkins"}, db_, writes_);
  db_.exec("DROP TABLE memory_vectors; DROP TABLE memory_links;");
  const Memory m =
      writeMemory({.body = "The Billing service is deployed on Fridays by Jenkins"}, db_, writes_);
  EXPECT_EQ(fetchMemory(m.id, db_), m);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories_fts WHERE memories_fts MATCH 'Fridays'"), 1);
}

TEST_F(WritePathTest, NewMemoryGetsItsVectorAndLinks) {
  const Memory first =
      writeMemory({.body = "Deploys of the Billing service go through Jenkins"}, db_, writes_);
  const Memory m =
      writeMemory({.body = "The Billing service is deployed on Fridays by Jenkins"}, db_, writes_);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memory_vectors"), 2);
  // DISTINCT counts each linked memory once even if several link rows point to it.
  auto links =
      db_.query("SELECT DISTINCT dst_id FROM memory_links WHERE src_id = ?", {db::text(m.id)});
  EXPECT_EQ(links, std::vector<db::Row>{db::Row{first.id}});
}

// A soft-deleted body cannot be fetched. A write without reviveForgotten throws
// ForgottenMemoryError and leaves every column as it was, which the snapshot comparison checks.
// With the flag, the row returns under the same id as a new memory: counters, pin, tier and
// creation time are reset, and the write's own metadata replaces the old.
TEST_F(WritePathTest, OnlyAnExplicitSaveRevivesASoftDeletedMemoryAsNew) {
  const Memory old =
      writeMemory({.body = "Deleted elsewhere, wanted again", .importance = 2}, db_, writes_);
  db_.run(
      "UPDATE memories SET deleted_at = '2026-01-01T00:00:00.000+0000', access_count = 7, "
      "strength = 0.2, pinned = 1, evidence_count = 4, tier = 'cold', "
      "created_at = '2020-01-01T00:00:00.000+0000' WHERE id = ?",
      {db::text(old.id)});
  EXPECT_EQ(fetchMemory(old.id, db_), std::nullopt);
  const auto forgotten = db_.query("SELECT * FROM memories");

  // Any other writer leaves it forgotten and changes nothing.
  EXPECT_THROW(writeMemory({.body = "Deleted elsewhere, wanted again"}, db_, writes_),
               ForgottenMemoryError);
  EXPECT_EQ(db_.query("SELECT * FROM memories"), forgotten);

  const Memory revived = writeMemory({.body = "Deleted elsewhere, wanted again",
                                      .project = "/p",
                                      .type = MemoryType::Decision,
                                      .importance = 8,
                                      .sourceSession = "s-2",
                                      .reviveForgotten = true},
                                     db_, writes_);
  EXPECT_EQ(revived.id, old.id);
  EXPECT_EQ(revived.accessCount, 1);
  EXPECT_EQ(fetchMemory(old.id, db_), revived);
  EXPECT_EQ(db_.query("SELECT tier, type, project, importance, access_count, strength, pinned, "
                      "evidence_count, source_session, deleted_at, created_at = last_accessed, "
                      "created_at > '2026' FROM memories"),
            (std::vector<db::Row>{{"episodic", "decision", "/p", std::int64_t{8}, std::int64_t{1},
                                   1.0, std::int64_t{0}, std::int64_t{1}, "s-2", db::Null{},
                                   std::int64_t{1}, std::int64_t{1}}}));
  // One full-text row, the revived one, and it is found.
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories_fts"), 1);
  // The join through rowid shows the single full-text row belongs to the revived row, not to the
  // row as it stood before deletion.
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories_fts JOIN memories ON memories.rowid = "
                  "memories_fts.rowid WHERE memories_fts MATCH 'wanted'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memory_vectors"), 1);

  // From then on it is an ordinary live memory: the next write reinforces it.
  writeMemory({.body = "Deleted elsewhere, wanted again"}, db_, writes_);
  EXPECT_EQ(count("SELECT access_count FROM memories"), 2);
}

// The check that a body is forgotten comes before the capacity check: with both tiers full, the
// reviving write is refused for room and queued with its flag, while the plain write fails as
// forgotten and is not queued.
TEST_F(WritePathTest, AQueuedWriteKeepsWhetherItMayReviveAForgottenBody) {
  for (const char* body : {"Explicitly saved again", "Captured again"}) {
    const Memory m = writeMemory({.body = body}, db_, writes_);
    db_.run("UPDATE memories SET deleted_at = '2026-01-01T00:00:00.000+0000' WHERE id = ?",
            {db::text(m.id)});
  }
  fillBothTiers();
  EXPECT_THROW(
      writeMemory({.body = "Explicitly saved again", .reviveForgotten = true}, db_, writes_),
      WriteBlockedError);
  // Refused for want of room, not for being forgotten: it is queued as it came.
  EXPECT_THROW(writeMemory({.body = "Captured again"}, db_, writes_), ForgottenMemoryError);
  ASSERT_EQ(writes_.pending.items().size(), 1u);
  EXPECT_TRUE(writes_.pending.items()[0].reviveForgotten);
  // A copy that waited in the file (another process drains it) keeps the option too.
  writes_.pending.enqueue(
      {.body = "Captured again", .queuedAt = platform::now(), .reviveForgotten = false});

  liftBudgets();
  // Flushing revives the flagged body but leaves the unflagged copy forgotten, and the queue still
  // ends empty, so a forgotten body is dropped rather than retried.
  flushPendingWrites(db_, writes_);
  EXPECT_TRUE(writes_.pending.items().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories WHERE body = 'Explicitly saved again' AND "
                  "deleted_at IS NULL"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories WHERE body = 'Captured again' AND "
                  "deleted_at IS NULL"),
            0);
}

// A run retries only the writes it queued itself, and hears only of its own refusals.
TEST_F(WritePathTest, ARefusedWriteWaitsInItsOwnRunsQueue) {
  WriteState otherRun;
  Recorder heardElsewhere(kBothTiersFullNotification, otherRun.notifications);
  fillBothTiers();
  Recorder refused(kBothTiersFullNotification, writes_.notifications);
  EXPECT_THROW(writeMemory({.body = "refused in this run"}, db_, writes_), WriteBlockedError);
  EXPECT_EQ(refused.queuedCounts(), std::vector<std::int64_t>{1});
  EXPECT_TRUE(heardElsewhere.seen.empty());
  liftBudgets();
  writeMemory({.body = "written by another run"}, db_, otherRun);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories WHERE body = 'refused in this run'"), 0);
  EXPECT_EQ(bodies(writes_.pending.items()), std::vector<std::string>{"refused in this run"});
  EXPECT_TRUE(otherRun.pending.items().empty());
  writeMemory({.body = "written by this run"}, db_, writes_);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories WHERE body = 'refused in this run'"), 1);
  EXPECT_TRUE(writes_.pending.items().empty());
}

// The connection with zero busy timeout fails at once while the other connection holds the write
// lock, and that busy failure keeps the write queued. Once the lock is released the retry stores
// it. A failure of another kind, here the missing full-text table, removes the queued write
// without storing it.
TEST_F(WritePathTest, BusyRetryStaysQueuedOtherFailuresDrop) {
  auto fast = db::Connection::open(home_.databasePath(), {.busyTimeoutMs = 0});
  auto other = db::Connection::open(home_.databasePath());
  PendingMemoryWrite pending{.body = "waits for the lock", .queuedAt = platform::now()};
  writes_.pending.enqueue(pending);

  other.exec("BEGIN IMMEDIATE;");
  flushPendingWrites(fast, writes_);
  EXPECT_EQ(writes_.pending.items(), std::vector<PendingMemoryWrite>{pending});
  other.exec("ROLLBACK;");

  flushPendingWrites(fast, writes_);
  EXPECT_TRUE(writes_.pending.items().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories WHERE body = 'waits for the lock'"), 1);

  writes_.pending.enqueue({.body = "cannot be mirrored", .queuedAt = platform::now()});
  db_.exec("DROP TABLE memories_fts;");
  flushPendingWrites(db_, writes_);
  EXPECT_TRUE(writes_.pending.items().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories WHERE body = 'cannot be mirrored'"), 0);
}

// Any non-NULL deleted_at hides a memory from fetch; the cold tier does not, and an unknown id
// gives nullopt.
TEST_F(WritePathTest, FetchFindsColdButNotDeleted) {
  const Memory cold = writeMemory({.body = "cold one"}, db_, writes_);
  const Memory gone = writeMemory({.body = "gone one"}, db_, writes_);
  db_.run("UPDATE memories SET tier = 'cold' WHERE id = ?", {db::text(cold.id)});
  db_.run("UPDATE memories SET deleted_at = 'x' WHERE id = ?", {db::text(gone.id)});
  ASSERT_TRUE(fetchMemory(cold.id, db_));
  EXPECT_EQ(fetchMemory(cold.id, db_)->tier, MemoryTier::Cold);
  EXPECT_EQ(fetchMemory(gone.id, db_), std::nullopt);
  EXPECT_EQ(fetchMemory("nothing", db_), std::nullopt);
}

// The tags given are trimmed and merged after the existing ones without repeats, so "salience"
// plus "checkpoint, salience" becomes "salience,checkpoint". The new body replaces both the stored
// body and its full-text entry. Passed false, the raise leaves the access count at 1.
TEST_F(WritePathTest, RaiseReplacesBodyAndEntryUnlessTheMemoryWasForgottenSinceItWasRead) {
  const Memory kept = writeMemory({.body = "kept exchange", .tags = "salience"}, db_, writes_);
  const auto raised =
      raiseMemory(kept, 9, "checkpoint, salience", "[note] kept exchange", false, db_);
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->tags, "salience,checkpoint");
  const std::string rows =
      "SELECT m.id, m.body, m.importance, m.access_count, f.body, f.tags FROM memories m "
      "JOIN memories_fts f ON f.rowid = m.rowid";
  EXPECT_EQ(db_.query(rows),
            (std::vector<db::Row>{{kept.id, "[note] kept exchange", 9, 1, "[note] kept exchange",
                                   "salience,checkpoint"}}));
  // Stored before it was flagged: the raise is one more use of it.
  ASSERT_TRUE(raiseMemory(*raised, 9, "checkpoint", "[note] kept exchange", true, db_));
  EXPECT_EQ(db_.query(rows),
            (std::vector<db::Row>{{kept.id, "[note] kept exchange", 9, 2, "[note] kept exchange",
                                   "salience,checkpoint"}}));

  const Memory gone = writeMemory({.body = "gone exchange"}, db_, writes_);
  db_.run("UPDATE memories SET deleted_at = 'x' WHERE id = ?", {db::text(gone.id)});
  // Deleted after it was read, the memory is not raised: nullopt comes back, its body is unchanged
  // and no full-text row gains the new text.
  EXPECT_EQ(raiseMemory(gone, 9, "checkpoint", "[note] gone exchange", true, db_), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories_fts WHERE memories_fts MATCH 'note'"), 1);
  EXPECT_EQ(column("SELECT body FROM memories WHERE body LIKE 'gone%'"),
            db::Value("gone exchange"));
}

TEST_F(WritePathTest, RecentMemoriesAreLiveActiveAndNewestFirst) {
  // Writes a body and then overwrites its last access with a fixed stamp, so the expected order
  // depends only on these stamps.
  auto at = [&](const std::string& body, const std::optional<std::string>& project,
                const char* stamp) {
    const Memory m = writeMemory({.body = body, .project = project}, db_, writes_);
    db_.run("UPDATE memories SET last_accessed = ? WHERE id = ?",
            {db::text(stamp), db::text(m.id)});
    return m.id;
  };
  at("p old", "/p", "2026-01-01T00:00:00.000+0000");
  at("p new", "/p", "2026-01-03T00:00:00.000+0000");
  at("q mid", "/q", "2026-01-02T00:00:00.000+0000");
  at("none", std::nullopt, "2026-01-04T00:00:00.000+0000");
  const std::string cold = at("p cold", "/p", "2026-01-05T00:00:00.000+0000");
  const std::string gone = at("p gone", "/p", "2026-01-06T00:00:00.000+0000");
  db_.run("UPDATE memories SET tier = 'cold' WHERE id = ?", {db::text(cold)});
  db_.run("UPDATE memories SET deleted_at = 'x' WHERE id = ?", {db::text(gone)});

  auto bodiesOf = [](const std::vector<Memory>& ms) {
    std::vector<std::string> out;
    for (const auto& m : ms) out.push_back(m.body);
    return out;
  };
  // A project returns only its own live, non-cold rows, newest access first; nullopt lifts the
  // project filter, including rows with no project, and the count cuts the list after the newest.
  EXPECT_EQ(bodiesOf(recentMemories("/p", 20, db_)), (std::vector<std::string>{"p new", "p old"}));
  EXPECT_EQ(bodiesOf(recentMemories(std::nullopt, 20, db_)),
            (std::vector<std::string>{"none", "p new", "q mid", "p old"}));
  EXPECT_EQ(bodiesOf(recentMemories(std::nullopt, 2, db_)),
            (std::vector<std::string>{"none", "p new"}));
  EXPECT_TRUE(recentMemories("/nowhere", 20, db_).empty());
}

}  // namespace
}  // namespace nodrel::store
