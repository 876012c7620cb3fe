#include "platform/files.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/sha256.h"
#include "tests/support/temp_home.h"

namespace nodrel::platform {
namespace {

namespace fs = std::filesystem;

std::size_t entriesIn(const fs::path& directory) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(directory)) ++n;
  return n;
}

TEST(Files, ReadFile) {
  testing::TempHome home;
  const fs::path file = home.path() / "f.bin";
  const std::string bytes("a\0b\xff", 4);
  std::ofstream(file, std::ios::binary) << bytes;
  EXPECT_EQ(readFile(file), bytes);
  std::ofstream(home.path() / "empty");
  EXPECT_EQ(readFile(home.path() / "empty"), "");
  EXPECT_FALSE(readFile(home.path() / "missing"));
  EXPECT_FALSE(readFile(home.path()));  // a directory
}

// Hostile paths a user's settings or a hook payload can name: each returns at once.
TEST(Files, ReadFileRefusesWhatIsNotAPlainFileAndStopsAtTheBound) {
  testing::TempHome home;
  const fs::path fifo = home.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(readFile(fifo));  // no writer: a blocking open would wait forever
  const fs::path zero = home.path() / "zero";
  fs::create_symlink("/dev/zero", zero);
  EXPECT_FALSE(readFile(zero));  // a device reads without end
  if (fs::exists("/proc/self/status")) {
    EXPECT_EQ(readFile("/proc/self/status"), "");  // reports no size, so nothing is read
  }
  const fs::path file = home.path() / "big";
  std::ofstream(file, std::ios::binary) << std::string(100'000, 'x');
  EXPECT_EQ(readFile(file, 10)->size(), 10u);
  EXPECT_EQ(readFile(file)->size(), 100'000u);
}

TEST(Files, ReadFileFromAnOffset) {
  testing::TempHome home;
  const fs::path file = home.path() / "log";
  std::ofstream(file, std::ios::binary) << "0123456789";
  struct Case {
    std::uint64_t offset;
    std::size_t maxBytes;
    std::string want;
  };
  const Case cases[] = {
      {0, 100, "0123456789"}, {4, 100, "456789"}, {4, 3, "456"}, {10, 100, ""}, {25, 100, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    auto tail = readFileFrom(file, c.offset, c.maxBytes);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->bytes, c.want);
    EXPECT_EQ(tail->size, 10u);  // past the end: the size tells the caller the file is shorter
  }
  const fs::path fifo = home.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(readFileFrom(fifo, 0));
  EXPECT_FALSE(readFileFrom(home.path() / "missing", 0));
}

// What a reader resuming at a kept offset asks: do the bytes before it still match its digest?
TEST(Files, TailHoldsTheDigestBeforeAnOffset) {
  const FileTail tail{"456789", 10};  // read from 4 of "0123456789"
  struct Case {
    std::uint64_t offset;
    std::string digest;
    bool want;
  };
  const Case cases[] = {
      {8, sha256Hex("4567"), true},   // the bytes between start and offset
      {8, sha256Hex("4568"), false},  // rewritten in place
      {10, sha256Hex("456789"), true},
      {11, "", false},           // the file no longer reaches the offset
      {10, "", true},            // no digest taken: the length alone
      {4, sha256Hex(""), true},  // nothing between start and offset
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(holdsDigestBefore(tail, 4, c.offset, c.digest), c.want);
  }
  // Read with a bound that stops short of the offset: the bytes cannot be checked.
  EXPECT_FALSE(holdsDigestBefore(FileTail{"45", 10}, 4, 8, sha256Hex("4567")));
}

TEST(Files, AtomicWriteCreatesAndReplaces) {
  testing::TempHome home;
  const fs::path file = home.path() / "out.json";
  atomicWriteFile(file, "first");
  EXPECT_EQ(readFile(file), "first");
  const std::string big(3'000'000, 'z');
  atomicWriteFile(file, big);
  EXPECT_EQ(readFile(file), big);
  atomicWriteFile(file, "");
  EXPECT_EQ(readFile(file), "");
  EXPECT_EQ(entriesIn(home.path()), 1u);  // no temporary file left behind
}

TEST(Files, ReplaceFileWithoutSyncStillReplacesWhole) {
  testing::TempHome home;
  const fs::path file = home.path() / "state.json";
  replaceFile(file, "first");
  replaceFile(file, "second");
  EXPECT_EQ(readFile(file), "second");
  EXPECT_EQ(entriesIn(home.path()), 1u);
  EXPECT_THROW(replaceFile(home.path() / "missing" / "x", "y"), FileError);
}

TEST(Files, AtomicWriteThroughANamedTemporary) {
  testing::TempHome home;
  const fs::path file = home.path() / "settings.json";
  const fs::path temporary = home.path() / "settings.json.tmp";
  atomicWriteFile(temporary, "stale from a crash");
  atomicWriteFile(file, "new", "settings.json.tmp");
  EXPECT_EQ(readFile(file), "new");
  EXPECT_FALSE(fs::exists(temporary));
  // A failed replace (the target is a non-empty directory) leaves neither file changed.
  const fs::path blocked = home.path() / "blocked";
  fs::create_directories(blocked / "inside");
  EXPECT_THROW(atomicWriteFile(blocked, "x", "blocked.tmp"), FileError);
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  EXPECT_FALSE(fs::exists(home.path() / "blocked.tmp"));
}

// Nodrel's files hold the user's conversations: the owner's alone whatever the umask, an older
// file's wider mode narrowed; the host's files keep theirs.
TEST(Files, WritersMakePrivateFilesAndKeepOnlyTheHostsModes) {
  testing::TempHome home;
  const mode_t saved = ::umask(022);
  const auto modeOf = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  const fs::path data = home.path() / "data";
  atomicWriteFile(data, "v1");
  EXPECT_EQ(modeOf(data), 0600u);
  ASSERT_EQ(::chmod(data.c_str(), 0644), 0);
  replaceFile(data, "v2");
  EXPECT_EQ(modeOf(data), 0600u);
  ASSERT_EQ(::chmod(data.c_str(), 0644), 0);
  atomicWriteFile(data, "v3", "data.tmp");
  EXPECT_EQ(modeOf(data), 0600u);
  EXPECT_EQ(readFile(data), "v3");

  const fs::path settings = home.path() / "settings.json";
  atomicWriteFile(settings, "{}", FileAccess::AsBefore);
  EXPECT_EQ(modeOf(settings), 0644u);
  ASSERT_EQ(::chmod(settings.c_str(), 0640), 0);
  atomicWriteFile(settings, "{ }", "settings.tmp", FileAccess::AsBefore);
  EXPECT_EQ(modeOf(settings), 0640u);

  { FileLock lock(data); }
  EXPECT_EQ(modeOf(data.string() + ".lock"), 0600u);

  // Folders: each one made is 0700, also under a umask that would take the owner's own bits;
  // one already there is left alone.
  ::umask(0277);
  const fs::path nested = home.path() / "made" / "a" / "b";
  ASSERT_TRUE(createPrivateFolders(nested));
  ::umask(022);
  for (const fs::path& folder : {home.path() / "made", home.path() / "made" / "a", nested}) {
    EXPECT_EQ(modeOf(folder), 0700u) << folder;
  }
  ASSERT_EQ(::chmod(nested.c_str(), 0755), 0);
  EXPECT_TRUE(createPrivateFolders(nested));
  EXPECT_EQ(modeOf(nested), 0755u);
  EXPECT_FALSE(createPrivateFolders(data / "below-a-file"));

  const fs::path fresh = nested / "fresh.db";
  ASSERT_TRUE(createPrivateFile(fresh));
  EXPECT_EQ(modeOf(fresh), 0600u);
  EXPECT_FALSE(createPrivateFile(fresh));

  // The tightening of an older tree: group and others lose every bit, the owner keeps his, and a
  // link's target outside the tree is not touched.
  ASSERT_EQ(::chmod(fresh.c_str(), 0754), 0);
  ASSERT_EQ(::chmod((home.path() / "made").c_str(), 0755), 0);
  fs::create_symlink(settings, nested / "link");
  tightenTreeToOwner(home.path() / "made");
  EXPECT_EQ(modeOf(home.path() / "made"), 0700u);
  EXPECT_EQ(modeOf(nested), 0700u);
  EXPECT_EQ(modeOf(fresh), 0700u);
  EXPECT_EQ(modeOf(settings), 0640u);
  ::umask(saved);
}

TEST(Files, AtomicWriteFailureLeavesFileAlone) {
  testing::TempHome home;
  EXPECT_THROW(atomicWriteFile(home.path() / "no" / "such" / "dir" / "f", "x"), FileError);

  // The target is a directory: the rename fails and the temporary file is removed again.
  const fs::path directory = home.path() / "d";
  fs::create_directory(directory);
  EXPECT_THROW(atomicWriteFile(directory, "x"), FileError);
  EXPECT_TRUE(fs::is_directory(directory));
  EXPECT_EQ(entriesIn(home.path()), 1u);

  if (::geteuid() != 0) {  // root writes anywhere
    const fs::path locked = home.path() / "ro";
    fs::create_directory(locked);
    atomicWriteFile(locked / "f", "kept");
    ASSERT_EQ(::chmod(locked.c_str(), 0500), 0);
    EXPECT_THROW(atomicWriteFile(locked / "f", "lost"), FileError);
    ::chmod(locked.c_str(), 0700);
    EXPECT_EQ(readFile(locked / "f"), "kept");
  }
}

TEST(Files, LockExcludesOtherHolders) {
  testing::TempHome home;
  const fs::path file = home.path() / "shared.json";
  std::atomic<bool> acquired{false};
  std::thread other;
  {
    FileLock lock(file);
    EXPECT_TRUE(fs::exists(file.string() + ".lock"));
    // A second open of the lock file, as another program would make, must wait.
    other = std::thread([&] {
      FileLock second(file);
      acquired = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(acquired);
  }
  other.join();
  EXPECT_TRUE(acquired);
  EXPECT_THROW(FileLock(home.path() / "missing" / "x"), FileError);
}

}  // namespace
}  // namespace nodrel::platform
