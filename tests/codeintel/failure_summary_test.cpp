/*
 * Checks that the build and test failure reporters still store their failure rows and return their
 * records when the store refuses the summary memory for lack of room, and that the refused summary
 * is kept in the write queue. Each case of kRefusedSummaries supplies a reporter callback, the
 * record names it should return, and the fields the queued memory must have. The parameterised
 * fixture seeds one memory and shrinks both storage budgets through user defaults. It then runs
 * the reporter, removes the budgets and flushes pending writes to read the queued summary back as
 * the second stored memory.
 */
#include "codeintel/failure_summary.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codeintel/build_failures.h"
#include "codeintel/test_failures.h"
#include "platform/user_defaults.h"
#include "store/write_path.h"
#include "tests/codeintel/failure_test_support.h"
#include "tests/support/temp_home.h"

namespace nodrel::codeintel {
namespace {

// One reporter's run, refused for capacity, and the summary memory it leaves once room is made.
struct RefusedSummary {
  std::string reporter;
  std::string table;
  // Runs the reporter on one failure and names what each returned record is about.
  std::function<std::vector<std::string>(db::Connection&, store::WriteState&)> report;
  std::vector<std::string> recorded;
  std::string body;
  std::string tags;
  std::int64_t importance;
  std::optional<std::string> contextPath;
  std::optional<std::string> sourceSession;
};

// One case per reporter; the suite names each generated test after the reporter field, so those
// values must stay distinct and valid as test names.
const RefusedSummary kRefusedSummaries[] = {
    {"Build",
     "build_failures",
     [](db::Connection& connection, store::WriteState& state) {
       std::vector<std::string> files;
       for (const auto& f :
            recordBuildFailures("error: linker command failed", "/Users/dev/Weather", "a.swift",
                                "s9", connection, state))
         files.push_back(f.errorFile);
       return files;
     },
     {"a.swift"},
     "Build failure after editing a.swift: 1 error(s) in a.swift",
     "build_failure",
     7,
     "a.swift",
     "s9"},
    {"Test",
     "test_failures",
     [](db::Connection& connection, store::WriteState& state) {
       std::vector<std::string> names;
       for (const auto& f :
            recordTestFailures("FAILED t.py::test_a", "/Users/dev/Weather/backend", "pytest",
                               std::nullopt, std::nullopt, connection, state))
         names.push_back(f.testName);
       return names;
     },
     {"test_a"},
     "Test failure: 1 test(s) failed \xE2\x80\x94 test_a",
     "test_failure",
     6,
     std::nullopt,
     std::nullopt},
};

class FailureSummaryCapacity : public ::testing::TestWithParam<RefusedSummary> {
 protected:
  testing::TempHome home_;
  testing::TestDatabase database_;
  // One write state is shared by the seed write, the reporter and the flush, so the summary queued
  // during the report is the one the flush later writes.
  store::WriteState writes_;
};

TEST_P(FailureSummaryCapacity, ASummaryRefusedForCapacityIsQueuedAndTheRecordsReturned) {
  const RefusedSummary& c = GetParam();
  auto& db = database_.db();
  // One stored memory reaches a 1-byte active budget; a negative cold budget is always reached.
  store::MemoryWrite seed;
  seed.body = "an earlier observation";
  store::writeMemory(seed, db, writes_);
  platform::UserDefaults::set("nodrel.storage.activeBudgetBytes", 1);
  platform::UserDefaults::set("nodrel.storage.coldBudgetBytes", -1);
  EXPECT_EQ(c.report(db, writes_), c.recorded);
  // The failure row is stored while the memory count stays at the seed's one, which shows the
  // summary was refused rather than written and that the refusal did not stop the report.
  EXPECT_EQ(testing::rowCount(db, c.table), 1);
  EXPECT_EQ(testing::rowCount(db, "memories"), 1);

  // The refused summary waits in the queue; once room is made it is written as built.
  platform::UserDefaults::remove("nodrel.storage.activeBudgetBytes");
  platform::UserDefaults::remove("nodrel.storage.coldBudgetBytes");
  // Once the budget keys are removed, flushing writes the queued summary; it is read back second
  // because storedMemories orders rows by rowid after the seed.
  store::flushPendingWrites(db, writes_);
  const auto memories = testing::storedMemories(db);
  ASSERT_EQ(memories.size(), 2u);
  EXPECT_EQ(memories[1].body, c.body);
  EXPECT_EQ(memories[1].tags, c.tags);
  EXPECT_EQ(memories[1].importance, c.importance);
  EXPECT_EQ(memories[1].contextPath, c.contextPath);
  EXPECT_EQ(memories[1].sourceSession, c.sourceSession);
}

INSTANTIATE_TEST_SUITE_P(BothReporters, FailureSummaryCapacity,
                         ::testing::ValuesIn(kRefusedSummaries),
                         [](const auto& info) { return info.param.reporter; });

}  // namespace
}  // namespace nodrel::codeintel
