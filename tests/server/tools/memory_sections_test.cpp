/*
 * Checks that server::fetchTopMemories records its 'injected' signals in a single transaction:
 * four memories are written for one project, a SQLite commit hook counts commits during the fetch
 * only, and the test expects four memories back, one commit and four signal rows.
 */
#include "server/tools/memory_sections.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "store/write_path.h"
#include "tests/support/temp_home.h"

namespace nodrel {
namespace {

using nlohmann::json;

int countCommit(void* commits) {
  ++*static_cast<int*>(commits);
  return 0;  // let it commit
}

TEST(TopMemories, TheInjectionRowsOfOneContextAreOneCommit) {
  testing::TestDatabase database;
  db::Connection& db = database.db();
  store::WriteState writes;
  for (int i = 0; i < 4; ++i) {
    store::MemoryWrite write;
    write.body = "Signal batch memory number " + std::to_string(i) + " for the batch project.";
    write.project = "/tmp/batch";
    store::writeMemory(write, db, writes);
  }
  int commits = 0;
  // The hook is installed after the writes and removed right after the fetch, so only the fetch's
  // commits are counted.
  sqlite3_commit_hook(db.handle(), countCommit, &commits);
  const json memories = server::fetchTopMemories("/tmp/batch", db);
  sqlite3_commit_hook(db.handle(), nullptr, nullptr);
  EXPECT_EQ(memories.size(), 4u);
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM ml_signals WHERE signal_type = 'injected'"),
            db::Value(std::int64_t{4}));
}

}  // namespace
}  // namespace nodrel
