// `nodrel remember-mark` as the /remember slash command runs it: one marker file per call.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/time.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_home.h"

namespace nodrel {
namespace {

namespace fs = std::filesystem;

// Lists every entry of the checkpoints folder. Because the error_code overload is used, a missing
// folder yields an empty list instead of throwing, and the refusal test relies on that.
std::vector<fs::path> markers(const testing::TempHome& home) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(home.dataDirectory() / "checkpoints", error)) {
    files.push_back(entry.path());
  }
  return files;
}

// The marker named in the confirmation, parsed.
nlohmann::json savedMarker(const testing::TempHome& home, const testing::ProgramRun& run,
                           std::string* name = nullptr) {
  // The whole of stdout must match. The captured file name is 13 digits, a hyphen, an uppercase
  // UUID whose third group starts with 4, and then ".json".
  static const std::regex kConfirmation(
      "Marker saved \\(([0-9]{13}-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[0-9A-F]{4}-[0-9A-F]{12}"
      "\\.json)\\)\\. Nodrel will capture the context when Claude finishes responding\\.\n");
  std::smatch match;
  EXPECT_TRUE(std::regex_match(run.out, match, kConfirmation)) << run.out;
  // A failed match has already been recorded by the EXPECT above. Returning a null json lets the
  // caller go on to report its own mismatches.
  if (match.empty()) return nullptr;
  if (name) *name = match[1];
  // The file is read under the name the confirmation printed, so the test checks the file that was
  // actually announced.
  auto text = platform::readFile(home.dataDirectory() / "checkpoints" / match[1].str());
  EXPECT_TRUE(text.has_value());
  return text ? nlohmann::json::parse(*text) : nullptr;
}

TEST(RememberMark, WritesMarkerWithLastCwdAndUntouchedNote) {
  testing::TempHome home;
  // The checkpoints folder must not exist beforehand, so a passing run shows that the command
  // creates it.
  ASSERT_FALSE(fs::exists(home.dataDirectory() / "checkpoints"));
  const std::string note = "  keep this\n exactly \n";
  // The second --cwd wins, since the expected marker holds "/b". The note's leading and trailing
  // spaces and newlines must come back byte for byte.
  auto run = testing::runNodrel({"remember-mark", "--cwd", "/a", "--cwd", "/b", "--note", note});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::string first;
  const auto marker = savedMarker(home, run, &first);
  // created_at is copied from the marker itself, so this equality checks that the object has
  // exactly these three keys with the given cwd and note. The timestamp's format is checked on its
  // own just below.
  EXPECT_EQ(marker,
            (nlohmann::json{
                {"cwd", "/b"}, {"note", note}, {"created_at", marker.value("created_at", "")}}));
  EXPECT_TRUE(platform::sharedTimestampFormatter().parse(marker.value("created_at", "")));

  // Another marker straight after gets its own file.
  auto again = testing::runNodrel({"remember-mark", "--cwd", "/b", "--note", ""});
  ASSERT_EQ(again.status, 0) << again.err;
  std::string second;
  const auto withoutNote = savedMarker(home, again, &second);
  // Two markers written in quick succession still get distinct file names, and both files remain
  // in the folder.
  EXPECT_NE(first, second);
  EXPECT_EQ(withoutNote.size(), 2u);
  EXPECT_EQ(withoutNote.value("cwd", ""), "/b");
  EXPECT_TRUE(withoutNote.contains("created_at"));
  EXPECT_EQ(markers(home).size(), 2u);
}

// No memory holds more than the tools' 5,000 characters, so neither does a note.
TEST(RememberMark, CutsANoteLongerThanABody) {
  testing::TempHome home;
  // A 20,000-character note is cut to 4,999 characters plus one ellipsis character, making 5,000
  // characters in all.
  const std::string note(20'000, 'n');
  auto run = testing::runNodrel({"remember-mark", "--cwd", "/a", "--note", note});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(savedMarker(home, run).value("note", ""), std::string(4999, 'n') + "\u2026");
}

TEST(RememberMark, RefusesIncompleteArgumentsAndWritesNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Every case must exit 1, print nothing on stdout and print exactly one stderr line. In
  // {"--note", "--cwd"}, "--cwd" is taken as the note's text, so the cwd is reported missing
  // rather than valueless. An empty --cwd also counts as missing.
  const Case cases[] = {
      {{}, "--cwd <path> is required"},
      {{"--note", "x"}, "--cwd <path> is required"},
      {{"--cwd", ""}, "--cwd <path> is required"},
      {{"--note", "--cwd"}, "--cwd <path> is required"},
      {{"--cwd"}, "--cwd requires a value"},
      {{"--cwd", "/p", "--note"}, "--note requires a value"},
      {{"--note", "x", "--cwd"}, "--cwd requires a value"},
  };
  testing::TempHome home;
  for (const auto& c : cases) {
    std::vector<std::string> args = {"remember-mark"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    auto run = testing::runNodrel(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "nodrel remember-mark: " + c.err + "\n");
  }
  // One check after all seven refused runs: none of them created a marker.
  EXPECT_TRUE(markers(home).empty());
}

TEST(RememberMark, ReportsAFolderItCannotWriteTo) {
  testing::TempHome home;
  fs::create_directories(home.dataDirectory());
  // A regular file sitting where the checkpoints folder belongs makes the write fail.
  std::ofstream(home.dataDirectory() / "checkpoints") << "not a folder";
  auto run = testing::runNodrel({"remember-mark", "--cwd", "/p"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // rfind with position 0 is a prefix test, so the reason that follows the prefix is left free.
  EXPECT_EQ(run.err.rfind("nodrel remember-mark: could not write marker: ", 0), 0u) << run.err;
  EXPECT_EQ(run.err.back(), '\n');
}

}  // namespace
}  // namespace nodrel
