// A user's first session as the host starts it: on an empty HOME, with no `nodrel-app init`, the
// server and the hooks start within milliseconds of each other, and each must work.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "tests/capture/transcript_line.h"
#include "tests/support/run_program.h"
#include "tests/support/server_session.h"
#include "tests/support/temp_home.h"

namespace nodrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each round repeats the whole simultaneous start on a new HOME, so a timing-dependent failure
// gets several chances to show.
constexpr int kRounds = 6;
// Sent first to each server; its response is the first of the two output lines checked below.
const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"first-run","version":"1"}}})";

// Keeps the permission bits, including setuid, setgid and sticky, and masks off the file type. A
// failed stat records a test failure and yields 0 from the zeroed struct.
unsigned modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Builds the hook stdin for checkpoint and capture. Its last assistant message matches the
// transcript's final line.
std::string payload(const std::string& session, const fs::path& transcript,
                    const fs::path& project) {
  return json{{"session_id", session},
              {"transcript_path", transcript.string()},
              {"cwd", project.string()},
              {"last_assistant_message", "Understood: no wildcard imports here from now on."}}
      .dump();
}

// Two servers (initialize and a tool call), `context`, `checkpoint` and `capture` with a
// correction to store, and `ingest`: six programs at once, round after round on a fresh HOME.
TEST(FirstRun, SixProgramsStartedAtOnceOnAnEmptyHomeAllWork) {
  // With umask 022, a new file would default to 0644. The 0700 and 0600 checks below therefore
  // prove the programs set those modes themselves.
  const mode_t savedMask = ::umask(022);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testing::TempHome home;
    const fs::path project = home.path() / "project";
    fs::create_directories(project / "src");
    std::ofstream(project / "src" / "main.py") << "import os\n\nprint(os.getcwd())\n";
    const fs::path transcript = home.path() / "session.jsonl";
    // A user correction followed by the assistant's acknowledgement gives capture a correction to
    // store.
    std::ofstream(transcript) << testing::transcriptLine(
                                     "user",
                                     "No, never use wildcard imports in this project; import "
                                     "each name explicitly.")
                              << testing::transcriptLine(
                                     "assistant",
                                     "Understood: no wildcard imports here from now on.");

    // The unique_ptr keeps each RunningProgram at a fixed address, so the reference that start
    // returns stays valid when started reallocates.
    struct Started {
      std::string name;
      std::unique_ptr<testing::RunningProgram> program;
    };
    std::vector<Started> started;
    // Launches the program immediately with its own output directory under runs/<name>, then hands
    // it back so the caller can feed stdin.
    const auto start = [&](const std::string& name, const std::string& program,
                           const std::vector<std::string>& args) -> testing::RunningProgram& {
      const fs::path output = home.path() / "runs" / name;
      fs::create_directories(output);
      started.push_back({name, std::make_unique<testing::RunningProgram>(
                                   testing::binaryPath(program), args, output)});
      return *started.back().program;
    };
    // Each server gets initialize, then one remember call. Closing stdin lets it exit after
    // answering.
    for (const char* name : {"server-1", "server-2"}) {
      auto& server = start(name, "server/NodrelMCP", {});
      server.send(kInitialize);
      server.send(testing::toolCall(
          2, "nodrel_remember",
          {{"project_path", project.string()},
           {"content", "The build uses CMake presets; run the Release preset first."}}));
      server.closeInput();
    }
    // All six programs are running before any is finished, so they race for the fresh HOME.
    start("context", "cli/nodrel", {"context", "--cwd", project.string()}).closeInput();
    auto& checkpoint = start("checkpoint", "cli/nodrel", {"checkpoint"});
    checkpoint.send(payload("s-stop", transcript, project));
    checkpoint.closeInput();
    auto& capture = start("capture", "cli/nodrel", {"capture"});
    capture.send(payload("s-end", transcript, project));
    capture.closeInput();
    start("ingest", "cli/nodrel", {"ingest", "--path", project.string()}).closeInput();

    // Waits for each program in start order; the name labels any failure.
    for (Started& each : started) {
      const testing::ProgramRun run = each.program->finish();
      EXPECT_EQ(run.status, 0) << each.name << ":\n" << run.err;
      if (each.name.starts_with("server")) {
        const auto lines = testing::splitLines(run.out);
        // Exactly two lines: the initialize response and the tool result.
        ASSERT_EQ(lines.size(), 2u) << each.name << ":\n" << run.out << run.err;
        EXPECT_EQ(testing::toolResult(json::parse(lines[1]))["success"], true) << each.name << ":\n"
                                                                               << lines[1];
      }
      if (each.name == "context") {
        EXPECT_NE(run.out.find(project.filename().string()), std::string::npos) << run.out;
      }
      // Checked for every program, because each may reach the database while another is still
      // creating its tables.
      EXPECT_EQ(run.err.find("no such table"), std::string::npos) << each.name << ":\n" << run.err;
    }
    // These modes are checked despite umask 022, which would otherwise leave the directory 0755
    // and the file 0644.
    EXPECT_EQ(modeOf(home.dataDirectory()), 0700u);
    EXPECT_EQ(modeOf(home.databasePath()), 0600u);
  }
  ::umask(savedMask);
}

// A database still without tables while another program holds the write lock past the busy
// timeout of a call: the server waits for it rather than exit and leave the session without
// its tools.
TEST(FirstRun, TheServerWaitsOutAnotherProgramsLockWhileItOpens) {
  testing::TempHome home;
  fs::create_directories(home.dataDirectory());
  // A zero-byte file: the server has to create the tables itself, which needs the write lock.
  std::ofstream(home.databasePath()).close();
  auto holder = db::Connection::open(home.databasePath());
  // BEGIN IMMEDIATE takes SQLite's write lock at once and holds it until the ROLLBACK below.
  holder.exec("BEGIN IMMEDIATE;");
  testing::RunningProgram server(testing::binaryPath("server/NodrelMCP"), {}, home.path());
  server.send(kInitialize);
  server.send(testing::toolCall(
      2, "nodrel_remember", {{"project_path", "/work/app"}, {"content", "Waited for the lock."}}));
  server.closeInput();
  // The lock is held for 2.5 s while the server is already trying to open the database.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  holder.exec("ROLLBACK;");
  // The server is only awaited after the lock is released; it must then answer both requests and
  // exit 0.
  const auto run = server.finish();
  EXPECT_EQ(run.status, 0) << run.err;
  const auto lines = testing::splitLines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out << run.err;
  EXPECT_EQ(testing::toolResult(json::parse(lines[1]))["success"], true) << lines[1];
}

// The same as a hook sees it later: a 0-byte file where the database belongs is no store.
TEST(FirstRun, ContextOnAnEmptyDatabaseFilePrintsTheEmptyBlock) {
  testing::TempHome home;
  fs::create_directories(home.dataDirectory());
  // A zero-byte database file, as another program may have just created it.
  std::ofstream(home.databasePath()).close();
  const auto run = testing::runNodrel({"context", "--cwd", "/work/app"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // This immediately invoked lambda removes the file and runs context again. Comparing the two
  // outputs shows an empty file reads exactly like a missing database.
  const auto missing = [&] {
    fs::remove(home.databasePath());
    return testing::runNodrel({"context", "--cwd", "/work/app"});
  }();
  EXPECT_EQ(run.out, missing.out);
  // After the second run the file is still absent, so context did not create one.
  EXPECT_FALSE(fs::exists(home.databasePath())) << "context creates nothing";
}

}  // namespace
}  // namespace nodrel
