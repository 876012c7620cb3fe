#include "db/snapshot_copy.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace nodrel::db {
namespace {

// A snapshot is a copy of the user's conversations: the owner's alone whatever the umask.
TEST(SnapshotCopy, TheCopyIsPrivateUnderAnOpenUmask) {
  testing::TempHome home;
  { home.openDatabase().run("INSERT INTO memories (id, body) VALUES ('m', 'kept')"); }
  const mode_t saved = ::umask(022);
  const auto copy = home.path() / "copy.db";
  EXPECT_FALSE(vacuumInto(home.databasePath(), copy).has_value());
  ::umask(saved);
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  auto reader = Connection::open(copy, {.readOnly = true});
  EXPECT_EQ(reader.scalar("SELECT body FROM memories"), Value(std::string("kept")));
}

}  // namespace
}  // namespace nodrel::db
