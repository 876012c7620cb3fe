// `nodrel snapshot save|list` as a user runs it, against a temporary HOME.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "capture/snapshot_record.h"
#include "db/connection.h"
#include "platform/files.h"
#include "platform/time.h"
#include "platform/user_defaults.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_home.h"

namespace nodrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test gets a temporary home whose database holds one memory 'm1', so that copies can be
// checked for content. folder() is the default snapshots folder.
class Snapshots : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = home_.openDatabase();
    db.run("INSERT INTO memories (id, tier, body, project) VALUES ('m1', 'episodic', 'x', '/p')");
  }
  fs::path folder() const { return home_.dataDirectory() / "backups"; }
  json index() const {
    // A missing index reads as JSON null, whose size() is 0.
    return json::parse(platform::readFile(folder() / "snapshots.json").value_or("null"));
  }
  void writeIndex(const std::string& text) const {
    fs::create_directories(folder());
    // The folder is created first so that the index can be placed in it even before any save has
    // run.
    platform::atomicWriteFile(folder() / "snapshots.json", text);
  }

  testing::TempHome home_;
};

TEST_F(Snapshots, SaveCopiesTheDatabaseAndIndexesIt) {
  auto run = testing::runNodrel({"snapshot", "save"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json saved = index();
  ASSERT_EQ(saved.size(), 1u);
  const std::string file = saved[0]["filePath"];
  // An unlabelled snapshot gets a date-and-time-shaped name with hyphens in place of colons, such
  // as 2026-03-01T23-59-30.db.
  EXPECT_TRUE(std::regex_match(fs::path(file).filename().string(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.db)")));
  EXPECT_EQ(fs::path(file).parent_path(), folder());
  EXPECT_FALSE(saved[0].contains("label"));
  EXPECT_EQ(saved[0]["sourcePath"], home_.databasePath().string());
  // The id is the file name without its ".db" extension.
  EXPECT_EQ(saved[0]["id"], fs::path(file).stem().string());
  EXPECT_TRUE(capture::parseSnapshotTime(saved[0]["createdAt"].get<std::string>()));
  const std::int64_t size = saved[0]["sizeBytes"];
  EXPECT_EQ(size, static_cast<std::int64_t>(fs::file_size(file)));
  // KB is integer division by 1024, so a 5,000-byte copy prints "(4 KB)".
  EXPECT_EQ(run.out, "Snapshot saved: " + file + " (" + std::to_string(size / 1024) + " KB)\n");
  auto copy = db::Connection::open(file);
  EXPECT_EQ(copy.scalar("SELECT body FROM memories WHERE id = 'm1'"), db::Value("x"));
  // No temporary index file may be left over after the save.
  EXPECT_FALSE(fs::exists(folder() / "snapshots.json.tmp"));
}

TEST_F(Snapshots, Labels) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> label;
    std::string suffix;
  };
  // Cases: a space in a label becomes a hyphen in the name; the last --label wins; a
  // whitespace-only or valueless label means no label, so the name ends in plain digits; a label
  // with slashes is kept as given in the index, but its file name uses hyphens and stays inside
  // the folder.
  const Case cases[] = {
      {{"--label", "two words"}, "two words", "-two-words.db"},
      {{"--label", "a", "other", "--label", "b"}, "b", "-b.db"},
      {{"--label", "  \n "}, std::nullopt, "\\d\\d.db"},
      {{"--label"}, std::nullopt, "\\d\\d.db"},
      {{"--label", "../../escape/x"}, "../../escape/x", "-..-..-escape-x.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    // The folder is cleared between cases so that the index holds only this case's entry.
    fs::remove_all(folder());
    std::vector<std::string> args = {"snapshot", "save"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = testing::runNodrel(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const json saved = index();
    ASSERT_EQ(saved.size(), 1u);
    const fs::path file = saved[0]["filePath"].get<std::string>();
    EXPECT_EQ(file.parent_path(), folder());
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(std::regex_search(file.string(), std::regex(c.suffix + "$"))) << file;
    if (c.label) {
      EXPECT_EQ(saved[0]["label"], *c.label);
      EXPECT_TRUE(run.out.starts_with("Snapshot saved (" + *c.label + "): " + file.string()));
    } else {
      EXPECT_FALSE(saved[0].contains("label"));
      EXPECT_TRUE(run.out.starts_with("Snapshot saved: ")) << run.out;
    }
  }
}

// The user defaults point the save at a custom folder. Both that folder and the label contain an
// apostrophe, and the copy must still land there as a readable database with the single row.
TEST_F(Snapshots, AFolderWithAnApostropheIsCopiedInto) {
  const fs::path custom = home_.path() / "it's here";
  platform::UserDefaults::set("nodrel.snapshots.folder", custom.string());
  auto run = testing::runNodrel({"snapshot", "save", "--label", "o'clock"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto saved = json::parse(platform::readFile(custom / "snapshots.json").value_or("null"));
  const std::string file = saved[0]["filePath"];
  EXPECT_EQ(fs::path(file).parent_path(), custom);
  EXPECT_TRUE(file.ends_with("-o'clock.db"));
  EXPECT_EQ(db::Connection::open(file).scalar("SELECT COUNT(*) FROM memories"),
            db::Value(std::int64_t{1}));
}

// An index that cannot be parsed is replaced by one that holds only the new save. The unrelated
// old.db already in the folder is left in place.
TEST_F(Snapshots, ACorruptIndexIsStartedAfreshAndItsFilesStay) {
  fs::create_directories(folder());
  platform::atomicWriteFile(folder() / "old.db", "old");
  writeIndex("{not json");
  ASSERT_EQ(testing::runNodrel({"snapshot", "save"}).status, 0);
  EXPECT_EQ(index().size(), 1u);
  EXPECT_TRUE(fs::exists(folder() / "old.db"));

  // `list` reports a corrupt index instead of pretending it is empty.
  writeIndex("[1]");
  // "[1]" parses as JSON, but its element is not an entry object.
  auto run = testing::runNodrel({"snapshot", "list"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("nodrel snapshot list: ")) << run.err;
}

TEST_F(Snapshots, RetentionDeletesOnlySnapshotFilesOfTheFolder) {
  // Two unlabelled snapshots in the same week, long ago: retention keeps the newer. The older
  // one's path points at a file outside the snapshots folder, which must survive.
  const auto longAgo = platform::now() - std::chrono::days(60);
  const fs::path outside = home_.path() / "precious.db";
  platform::atomicWriteFile(outside, "mine");
  fs::create_directories(folder());
  platform::atomicWriteFile(folder() / "older.db", "old snapshot");
  platform::atomicWriteFile(folder() / "newer.db", "new snapshot");
  // Builds an index record. The millisecond offsets order the entries within one moment: outside
  // at +0, older at +1 and newer at +2.
  auto entry = [&](const std::string& id, const fs::path& file, int ms) {
    return json{{"id", id},
                {"createdAt", capture::formatSnapshotTime(longAgo + std::chrono::milliseconds(ms))},
                {"sizeBytes", 1},
                {"filePath", file.string()},
                {"sourcePath", "/s"}};
  };
  writeIndex(json::array({entry("newer", folder() / "newer.db", 2),
                          entry("older", folder() / "older.db", 1), entry("outside", outside, 0)})
                 .dump());
  // After the save the index holds two entries, the new save and "newer". Both "older" and
  // "outside" are dropped from it, yet only older.db is deleted from disk.
  ASSERT_EQ(testing::runNodrel({"snapshot", "save"}).status, 0);
  const json saved = index();
  ASSERT_EQ(saved.size(), 2u);
  // The new save is listed first, at index 0, and the kept older snapshot follows it.
  EXPECT_EQ(saved[1]["id"], "newer");
  EXPECT_TRUE(fs::exists(folder() / "newer.db"));
  EXPECT_FALSE(fs::exists(folder() / "older.db"));
  EXPECT_EQ(platform::readFile(outside), "mine");
}

TEST_F(Snapshots, SaveFailures) {
  // With the source database gone, the error names the full path that was looked for.
  fs::remove(home_.databasePath());
  auto run = testing::runNodrel({"snapshot", "save"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "nodrel snapshot save: Source database not found: " +
                         home_.databasePath().string() + "\n");
  EXPECT_EQ(run.out, "");

  // A missing subcommand and a wrongly capitalised one fail differently, so subcommand matching is
  // case-sensitive. Both errors end with the same usage hint.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"snapshot"}, {"snapshot", "Save"}}) {
    run = testing::runNodrel(args);
    EXPECT_EQ(run.status, 1);
    const std::string first = args.size() == 1 ? "nodrel snapshot: expected 'save' or 'list'\n"
                                               : "nodrel snapshot: unknown subcommand 'Save'\n";
    EXPECT_EQ(run.err, first + "Run 'nodrel --help' for usage.\n");
  }
}

// Runs the command with a cap on the size of any file it writes, smaller than the database's
// copy, and SIGXFSZ ignored or at its default (which would kill a program that keeps it).
testing::ProgramRun withFileSizeCap(const std::vector<std::string>& args, bool killed) {
  // The limits and the SIGXFSZ disposition are changed on the test process and restored right
  // after the run. An ignored or default disposition, like resource limits, carries over to a
  // program started from it.
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit capped = saved;
  // 64 KiB is far below the copy, since the database holds 400 rows of about 1,000 bytes each.
  capped.rlim_cur = 64 * 1024;
  // No core file of the killed run in the test's directory.
  struct rlimit savedCore {};
  getrlimit(RLIMIT_CORE, &savedCore);
  struct rlimit noCore = savedCore;
  noCore.rlim_cur = 0;
  // The ignored and default runs must end identically, with status 1, the same message and an
  // empty folder.
  const auto previous = std::signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &capped);
  setrlimit(RLIMIT_CORE, &noCore);
  auto run = testing::runNodrel(args);
  // Restoration runs in the reverse order of the changes, so the test process regains its own
  // limits and handler.
  setrlimit(RLIMIT_CORE, &savedCore);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  return run;
}

std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // Iteration uses error codes, so a missing folder gives an empty list. Sorting makes comparisons
  // independent of directory order.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A copy that fails part-way is never left in the snapshot folder to hold the space; the index
// names none, and the user is told which write failed and why.
TEST_F(Snapshots, APartialCopyLeavesNothingBehind) {
  {
    auto db = home_.openDatabase();
    const std::string body(1000, 'b');
    // These 400 rows are what push the copy past the 64 KiB cap.
    for (int i = 0; i < 400; ++i) {
      db.run("INSERT INTO memories (id, tier, body, project) VALUES (?, 'episodic', ?, '/p')",
             {db::text("big" + std::to_string(i)), db::text(body + std::to_string(i))});
    }
  }
  fs::create_directories(folder());
  for (const bool defaultAction : {false, true}) {
    SCOPED_TRACE(defaultAction ? "SIGXFSZ at its default" : "SIGXFSZ ignored");
    auto run = withFileSizeCap({"snapshot", "save"}, /*killed=*/defaultAction);
    EXPECT_EQ(run.status, 1);
    // The message names the final-looking .db path under the folder and the "file too large"
    // reason, with a detail in parentheses.
    const std::regex said("nodrel snapshot save: VACUUM INTO failed: writing " + folder().string() +
                          "/[0-9T-]+\\.db failed: file too large \\(.+\\)\n");
    EXPECT_TRUE(std::regex_match(run.err, said)) << run.err;
    // Not even the index may be left, because no save succeeded.
    EXPECT_EQ(filesIn(folder()), std::vector<std::string>{});
  }

  // A save killed outright (SIGKILL) leaves its copy under its temporary name; the next save
  // removes it once that process is gone, and keeps only its own whole copy.
  std::ofstream(folder() / ".partial-4194999.db") << "part of a copy";
  // The earlier partial file stands in for a killed save. After this save the folder holds only
  // the new copy and the index.
  auto run = testing::runNodrel({"snapshot", "save"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json saved = index();
  ASSERT_EQ(saved.size(), 1u);
  const std::string file = fs::path(saved[0]["filePath"].get<std::string>()).filename();
  EXPECT_EQ(filesIn(folder()), (std::vector<std::string>{file, "snapshots.json"}));
  // 401 rows are the fixture's one plus the 400 added above.
  EXPECT_EQ(db::Connection::open(folder() / file).scalar("SELECT COUNT(*) FROM memories"),
            db::Value(std::int64_t{401}));
}

// SIGTERM, SIGINT or SIGHUP in the middle of the copy: it stops, its partial file is removed,
// and the line says so.
TEST_F(Snapshots, ASaveSignalledMidWriteRemovesItsPartialCopy) {
  {
    auto db = home_.openDatabase();
    // 200,000 random 400-byte blobs, roughly 80 MB, make the copy last long enough to be signalled
    // mid-write.
    db.exec(
        "CREATE TABLE filler (b BLOB);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
        "INSERT INTO filler SELECT randomblob(400) FROM n;");
  }
  fs::create_directories(folder());
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    // The program is started without waiting, so it can be signalled while it is still copying.
    testing::RunningProgram running(testing::binaryPath("cli/nodrel"), {"snapshot", "save"},
                                    home_.path());
    running.closeInput();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto writing = [&] {
      const auto names = filesIn(folder());
      return std::any_of(names.begin(), names.end(),
                         [](const std::string& name) { return name.starts_with(".partial-"); });
    };
    // Polls every millisecond until a ".partial-" file appears. After 60 seconds the signal is
    // sent anyway.
    while (!writing() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(::kill(running.pid(), signal), 0);
    const auto run = running.finish();
    EXPECT_EQ(run.status, 1);
    // The line gives the signal's number, for example 15 for SIGTERM on Linux.
    EXPECT_EQ(run.err, "nodrel snapshot save: stopped by signal " + std::to_string(signal) +
                           "; the partial copy was removed\n");
    EXPECT_EQ(filesIn(folder()), std::vector<std::string>{});
  }
}

TEST_F(Snapshots, List) {
  // A missing index and an empty array both print the same line. The extra argument after "list"
  // is ignored.
  for (const char* text : {"", "[]"}) {
    if (*text) writeIndex(text);
    auto run = testing::runNodrel({"snapshot", "list", "extra"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "No snapshots found.\n");
  }
  writeIndex(R"([
    {"id": "a", "createdAt": "2026-03-01T23:59:30.500Z", "sizeBytes": 1023,
     "filePath": "/b/a.db", "sourcePath": "/s"},
    {"id": "b", "createdAt": "2026-03-02T08:00:00Z", "sizeBytes": 2048, "label": "raw time",
     "filePath": "/b/b.db", "sourcePath": "/s"},
    {"id": "c", "createdAt": "2026-03-02T14:05:09.123Z", "sizeBytes": 4096, "label": "keep",
     "filePath": "/b/c.db", "sourcePath": "/s"}])");
  // The display is in UTC whatever the machine's zone.
  setenv("TZ", "Asia/Tokyo", 1);
  // TZ is set before the run and removed straight after, so only the child sees the Tokyo zone.
  auto run = testing::runNodrel({"snapshot", "list"});
  unsetenv("TZ");
  EXPECT_EQ(run.status, 0) << run.err;
  // Newest comes first. Times with milliseconds show as "date HH:MM UTC", truncated (23:59:30.500
  // gives 23:59), while b's time without a fraction is printed as stored. Sizes divide by 1024:
  // 1023 gives 0 KB. A dash and the label appear only when there is a label. The rule is 39
  // box-drawing characters.
  EXPECT_EQ(testing::splitLines(run.out),
            (std::vector<std::string>{
                "Snapshots (3 total):",
                "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
                "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
                "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500",
                "2026-03-02 14:05 UTC \u2014 keep  [4 KB]",
                "  /b/c.db",
                "2026-03-02T08:00:00Z \u2014 raw time  [2 KB]",
                "  /b/b.db",
                "2026-03-01 23:59 UTC  [0 KB]",
                "  /b/a.db",
            }));
}

}  // namespace
}  // namespace nodrel
