#include "db/unsynced_commits.h"

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace nodrel::db {
namespace {

constexpr std::string_view kReadSynchronous = "PRAGMA synchronous;";
constexpr std::int64_t kNormal = 1;
constexpr std::int64_t kFull = 2;

std::int64_t synchronous(Connection& connection) {
  return integerOf(*connection.scalar(kReadSynchronous)).value();
}

// The setting changes only for the guard's life and comes back as it was; inside a transaction,
// where SQLite refuses the change, the commits simply stay synced.
TEST(UnsyncedCommits, RelaxesTheSyncForItsLifeOnly) {
  testing::TestDatabase database;
  Connection& c = database.db();
  c.exec("PRAGMA synchronous = FULL;");
  {
    UnsyncedCommits unsynced(c);
    EXPECT_EQ(synchronous(c), kNormal);
    c.exec("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('kept');");
  }
  EXPECT_EQ(synchronous(c), kFull);
  EXPECT_EQ(c.scalar("SELECT v FROM t"), Value(text("kept")));

  c.exec("PRAGMA synchronous = OFF;");
  { UnsyncedCommits unsynced(c); }
  EXPECT_EQ(synchronous(c), 0);

  c.exec("PRAGMA synchronous = FULL; BEGIN;");
  {
    UnsyncedCommits unsynced(c);
    EXPECT_EQ(synchronous(c), kFull);
  }
  c.exec("COMMIT;");
  EXPECT_EQ(synchronous(c), kFull);
}

}  // namespace
}  // namespace nodrel::db
