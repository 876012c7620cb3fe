/*
 * Checks how the data store is opened under a temporary home. A first writing open builds a
 * complete store with owner-only modes on its folders, its database and its WAL side files. A
 * reading open creates nothing and reports no store when the file is missing or empty. A writer
 * blocked by another connection's write lock waits until its deadline. Stores left open to group
 * and others are tightened at the owner's next open. Each test makes its own TempHome, and the
 * umask tests set 022 through UmaskGuard, so any private mode must come from the store code and
 * not from the process mask.
 */
#include "db/data_store.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "db/error.h"
#include "db/schema.h"
#include "tests/support/temp_home.h"

namespace nodrel::db {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Uses lstat, so a symbolic link is reported as itself and not as its target. Masking with 07777
// keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so an
// owner-only folder compares equal to 0700. A failed lstat is recorded as a test failure and
// returns the masked bits of the zeroed struct, which is 0.
unsigned modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

bool hasSurfaceColumns(Connection& connection) {
  return connection.scalar(
             "SELECT count(*) FROM pragma_table_info('corrections') WHERE name = "
             "'surface'") == Value(std::int64_t{1}) &&
         connection.scalar(
             "SELECT count(*) FROM pragma_table_info('standing_instructions') "
             "WHERE name = 'surface'") == Value(std::int64_t{1});
}

// Holds a process umask for one scope. umask returns the previous mask, which the constructor
// keeps in saved_ and the destructor puts back. The mask is process-wide, so it also applies to
// any other thread that creates files meanwhile.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : saved_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(saved_); }

 private:
  mode_t saved_;
};

// Under umask 022 a default file would be 0644 and a folder 0755, so the 0600 and 0700 checks
// below show the store sets these modes itself.
TEST(DataStore, AFirstOpenMakesAPrivateCompleteStoreAndLeavesNothingBeside) {
  testing::TempHome home;
  const UmaskGuard umask(022);
  // A reading open on a home with no store returns an empty optional and must not create even the
  // first folder of the chain.
  EXPECT_FALSE(openDataStoreToRead().has_value());
  EXPECT_FALSE(fs::exists(home.path() / ".local")) << "a reader creates nothing";

  {
    Connection connection = openDataStore();
    EXPECT_TRUE(hasDataStoreTables(connection));
    EXPECT_TRUE(hasSurfaceColumns(connection));
    // The insert makes the connection write, which brings the -wal and -shm files into being, so
    // their modes can be checked while the connection is still open.
    connection.run("INSERT INTO memories (id, body, project) VALUES ('m', 'b', '/p')");
    EXPECT_EQ(modeOf(home.databasePath().string() + "-wal"), 0600u);
    EXPECT_EQ(modeOf(home.databasePath().string() + "-shm"), 0600u);
  }
  EXPECT_EQ(dataStorePath(), home.databasePath());
  // Every folder the writer created on the way down is owner-only, not just the data folder
  // itself.
  for (const fs::path& folder :
       {home.path() / ".local", home.path() / ".local/share", home.dataDirectory()}) {
    EXPECT_EQ(modeOf(folder), 0700u) << folder;
  }
  EXPECT_EQ(modeOf(home.databasePath()), 0600u);
  // The connection has closed by now, and the listing must hold only the database, so no side file
  // may outlive the last connection.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(home.dataDirectory())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"nodrel.db"});

  // A reader opened after the writer closed sees the committed row.
  auto reader = openDataStoreToRead();
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->scalar("SELECT body FROM memories"), Value(std::string("b")));
}

// An empty file (left by a program of an earlier version, or made by hand) reads as no store
// and is completed by the next writer.
TEST(DataStore, AnEmptyFileReadsAsNoStoreAndTheNextWriterCompletesIt) {
  testing::TempHome home;
  fs::create_directories(home.dataDirectory());
  // Opening and at once closing an ofstream leaves a zero-byte file where the database belongs.
  std::ofstream(home.databasePath()).close();
  EXPECT_FALSE(openDataStoreToRead().has_value());
  {
    Connection connection = openDataStore();
    EXPECT_TRUE(hasDataStoreTables(connection));
    EXPECT_TRUE(hasSurfaceColumns(connection));
  }
  EXPECT_TRUE(openDataStoreToRead().has_value());
}

// Completing a file takes the write lock; a writer that meets another program's lock waits for
// it, up to its deadline, instead of failing at once.
TEST(DataStore, AWriterWaitsOutAnotherProgramsLockUpToItsDeadline) {
  testing::TempHome home;
  fs::create_directories(home.dataDirectory());
  std::ofstream(home.databasePath()).close();
  // BEGIN IMMEDIATE takes the write lock at once on this holder connection, so the writing open
  // that follows has to complete the empty file while the lock is held.
  auto holder = Connection::open(home.databasePath());
  holder.exec("BEGIN IMMEDIATE;");

  // The writer with a 200ms deadline must throw a busy-or-locked Error. The elapsed time of at
  // least 200ms shows that it retried until its deadline and did not fail on the first attempt.
  const auto started = std::chrono::steady_clock::now();
  try {
    openDataStore({}, 200ms);
    ADD_FAILURE() << "opened under another program's lock";
  } catch (const Error& error) {
    EXPECT_TRUE(error.isBusyOrLocked()) << error.what();
  }
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);

  // A second writer with a 20s deadline runs on another thread. After 300ms the holder rolls back
  // and releases the lock, so this writer must then finish and find the tables.
  auto opening = std::async(std::launch::async, [] {
    Connection connection = openDataStore({}, 20s);
    return hasDataStoreTables(connection);
  });
  std::this_thread::sleep_for(300ms);
  holder.exec("ROLLBACK;");
  EXPECT_TRUE(opening.get());
}

// A store made before the private modes: its owner's next open, reader or writer, takes every
// bit of the group and of others off the folder and what is in it.
TEST(DataStore, AnOlderStoreOpenToOthersIsTightenedAtItsOwnersNextOpen) {
  // Under umask 022, home.openDatabase leaves a 0644 database in a 0755 folder, which the ASSERTs
  // confirm before any store open runs.
  testing::TempHome home;
  const UmaskGuard umask(022);
  fs::create_directories(home.dataDirectory() / "session-watermarks");
  { home.openDatabase(); }
  std::ofstream(home.dataDirectory() / "session-watermarks" / "s.json") << "{}";
  std::ofstream(home.dataDirectory() / "pending-writes.json") << "[]";
  ASSERT_EQ(modeOf(home.databasePath()), 0644u);
  ASSERT_EQ(modeOf(home.dataDirectory()), 0755u);

  // A reading open alone narrows both folders to 0700, and narrows every file to 0600, including
  // files the store did not make itself.
  ASSERT_TRUE(openDataStoreToRead().has_value());
  for (const fs::path& path : {home.dataDirectory(), home.dataDirectory() / "session-watermarks"}) {
    EXPECT_EQ(modeOf(path), 0700u) << path;
  }
  for (const fs::path& path : {home.databasePath(), home.dataDirectory() / "pending-writes.json",
                               home.dataDirectory() / "session-watermarks" / "s.json"}) {
    EXPECT_EQ(modeOf(path), 0600u) << path;
  }

  // With the folder already private, a database file still open to others is narrowed too.
  ASSERT_EQ(::chmod(home.databasePath().c_str(), 0644), 0);
  { openDataStore(); }
  EXPECT_EQ(modeOf(home.databasePath()), 0600u);
}

// A regular file sitting where the data folder belongs must make the writing open throw an Error
// whose message contains "exists but is not a folder".
TEST(DataStore, AFileInTheDataFoldersPlaceIsAPlainError) {
  testing::TempHome home;
  fs::create_directories(home.dataDirectory().parent_path());
  std::ofstream(home.dataDirectory()) << "not a folder";
  try {
    openDataStore();
    ADD_FAILURE() << "opened a store inside a file";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("exists but is not a folder"), std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace nodrel::db
