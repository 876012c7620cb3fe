#include "codeintel/ingestion_run_settings.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "db/error.h"
#include "tests/support/temp_home.h"

namespace nodrel::codeintel {
namespace {

constexpr auto kPastBoundary = std::chrono::milliseconds(50);

// A batch ends after its short span only once another writer has waited for the lock since it
// began, and after its long span whatever happens; a writer that waited before the batch began
// does not end it early. Here waiting writers can say so, and the long span is the longer one.
TEST(BatchClock, EndsEarlyOnlyForAWriterThatWaitedDuringTheBatch) {
  testing::TempHome home;
  const auto path = home.path() / "x.db";
  auto run = db::Connection::open(path, {.create = true});
  run.exec("CREATE TABLE t (v TEXT);");
  auto hook = db::Connection::open(path, {.busyTimeoutMs = 20});
  const auto hookWaits = [&] {
    EXPECT_THROW(hook.run("INSERT INTO t (v) VALUES ('x')"), db::Error);
    hook.beginCall();
  };

  run.exec("BEGIN IMMEDIATE;");
  BatchClock first(run);
  EXPECT_FALSE(first.due());
  std::this_thread::sleep_for(kWriteBatchDuration + kPastBoundary);
  EXPECT_FALSE(first.due());
  hookWaits();
  EXPECT_TRUE(first.due());
  hookWaits();
  run.exec("COMMIT;");

  run.exec("BEGIN IMMEDIATE;");
  BatchClock second(run);
  std::this_thread::sleep_for(kLongestWriteBatch + kPastBoundary);
  EXPECT_FALSE(second.due());
  std::this_thread::sleep_for(kLongestWatchedWriteBatch - kLongestWriteBatch);
  EXPECT_TRUE(second.due());
  run.exec("COMMIT;");
}

// Where no waiting writer could say so, a batch ends within the time a hook waits for the lock.
TEST(BatchClock, EndsWithinAHooksWaitWhereWaitersCannotSaySo) {
  static_assert(kLongestWriteBatch < std::chrono::milliseconds(db::OpenOptions{}.busyTimeoutMs));
  auto run = db::Connection::openInMemory();
  run.exec("CREATE TABLE t (v TEXT); BEGIN IMMEDIATE;");
  BatchClock clock(run);
  // Checked well before the bound, so that a late wake on a loaded machine cannot pass it.
  std::this_thread::sleep_for(kWriteBatchDuration + kPastBoundary);
  EXPECT_FALSE(clock.due());
  std::this_thread::sleep_for(kLongestWriteBatch - kWriteBatchDuration);
  EXPECT_TRUE(clock.due());
  run.exec("COMMIT;");
}

}  // namespace
}  // namespace nodrel::codeintel
