// `nodrel checkpoint` as the Stop hook runs it: salience captures and remember markers.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/text.h"
#include "platform/user_defaults.h"
#include "store/write_path.h"
#include "tests/capture/transcript_line.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_home.h"

namespace nodrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::transcriptLine;

class CheckpointCommand : public ::testing::Test {
 protected:
  testing::TempHome home;
  db::Connection db = home.openDatabase();
  fs::path transcript = home.path() / "session.jsonl";
  fs::path markers = home.dataDirectory() / "checkpoints";

  void SetUp() override { fs::create_directories(markers); }
  void writeTranscript(const std::string& text) { std::ofstream(transcript) << text; }
  void appendTranscript(const std::string& text) {
    std::ofstream(transcript, std::ios::app) << text;
  }
  fs::path writeMarker(const std::string& name, const json& object) {
    std::ofstream(markers / name) << object.dump(2);
    return markers / name;
  }
  testing::ProgramRun checkpoint(const json& cwd = "/work/app", const std::string& session = "S1") {
    json object = {{"session_id", session}, {"transcript_path", transcript.string()}};
    if (!cwd.is_null()) object["cwd"] = cwd;
    return checkpointRaw(object.dump());
  }
  testing::ProgramRun checkpointRaw(const std::string& input) {
    return testing::runNodrel({"checkpoint"}, input);
  }
  std::int64_t count(const std::string& sql) { return db::integerOf(*db.scalar(sql)).value(); }
  std::string text(const std::string& sql) { return *db::textOf(*db.scalar(sql)); }
};

TEST_F(CheckpointCommand, MalformedPayloads) {
  const std::string missing =
      "nodrel checkpoint: missing session_id or transcript_path in stdin payload\n";
  for (const std::string& input : {std::string(""), std::string("{"), std::string("[]")}) {
    auto run = checkpointRaw(input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
  }
  for (const std::string& input :
       {std::string("{}"), std::string(R"({"session_id":"S","transcript_path":1})")}) {
    auto run = checkpointRaw(input);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, missing);
  }
}

TEST_F(CheckpointCommand, StoresEachSalientExchangeOnce) {
  writeTranscript(transcriptLine("user", "No, use pnpm here") +
                  transcriptLine("assistant", "You're right, switching to pnpm.") +
                  transcriptLine("user", "thanks"));
  auto run = checkpoint();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  // Both signals give the same exchange: one memory, reinforced once, counted twice.
  EXPECT_EQ(run.err, "nodrel checkpoint: 2 salience capture(s) from session S1\n");
  const std::string body = "Q: No, use pnpm here\n\nA: You're right, switching to pnpm.";
  auto rows = db.query(
      "SELECT tags, importance, project, source_session, access_count FROM memories WHERE id = ?",
      {db::text(store::memoryContentHash(body))});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (db::Row{std::string("salience,auto_capture"), std::int64_t{5},
                              std::string("/work/app"), std::string("S1"), std::int64_t{2}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), 1);

  // The Stop hook runs after every turn: the same transcript again stores and reinforces
  // nothing, however often.
  const auto before = db.query("SELECT id, access_count, last_accessed FROM memories");
  for (int i = 0; i < 2; ++i) {
    run = checkpoint();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(db.query("SELECT id, access_count, last_accessed FROM memories"), before);

  // A new exchange is stored, and only it. "OFF" is not "off": the pass still runs.
  platform::UserDefaults::set("nodrelCaptureLevel", "OFF");
  appendTranscript(transcriptLine("user", "From now on run the linter first") +
                   transcriptLine("assistant", "Will do."));
  EXPECT_EQ(checkpoint().err, "nodrel checkpoint: 1 salience capture(s) from session S1\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), 2);
  EXPECT_EQ(count("SELECT SUM(access_count) FROM memories"), 3);
  // "off" without markers leaves at the gate.
  platform::UserDefaults::set("nodrelCaptureLevel", "off");
  appendTranscript(transcriptLine("user", "no, never mind") + transcriptLine("assistant", "ok"));
  EXPECT_EQ(checkpoint().err, "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), 2);
}

// Each run reads on from the last one: a line still being written waits for the next run, an
// answer after the watermark still finds its question, and a transcript that was replaced by a
// shorter one is read from its start.
TEST_F(CheckpointCommand, ReadsOnFromWhereTheLastRunStopped) {
  const std::string question = transcriptLine("user", "Always use tabs in the Makefile");
  const std::string answer = transcriptLine("assistant", "Understood; I'll remember that.");
  // The question's answer is not written yet, and this host sends none: the watermark waits
  // before the question instead of storing it unanswered.
  writeTranscript(question + answer.substr(0, answer.size() / 2));
  EXPECT_EQ(checkpoint().err, "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), 0);

  appendTranscript(answer.substr(answer.size() / 2));
  EXPECT_EQ(checkpoint().err, "nodrel checkpoint: 2 salience capture(s) from session S1\n");
  const std::string body =
      "Q: Always use tabs in the Makefile\n\nA: Understood; I'll remember that.";
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM memories WHERE id = '" + store::memoryContentHash(body) + "'"),
      1);
  EXPECT_EQ(checkpoint().err, "");

  // Another session with the same transcript path is its own reader.
  EXPECT_EQ(checkpoint("/work/app", "S2").err,
            "nodrel checkpoint: 2 salience capture(s) from session S2\n");

  writeTranscript(transcriptLine("user", "No, spaces after all") +
                  transcriptLine("assistant", "ok"));
  EXPECT_EQ(checkpoint().err, "nodrel checkpoint: 1 salience capture(s) from session S1\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), 2);

  // Rewritten in place, longer than before and different before the old offset: read again
  // from its start, so the exchange now at its head is not skipped.
  writeTranscript(transcriptLine("user", "Never push to main directly") +
                  transcriptLine("assistant", "Understood, branches only from now on.") +
                  transcriptLine("user", "and the second thing") +
                  transcriptLine("assistant", "done"));
  EXPECT_EQ(checkpoint().err, "nodrel checkpoint: 1 salience capture(s) from session S1\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories WHERE body LIKE 'Q: Never push to main%'"), 1);
}

// The host runs the Stop hook before it writes the turn's answer (one content block per line,
// tool calls between the texts); the payload carries the answer. The exchange is the whole
// turn, and the answer's line, written later, is not taken for a new message.
TEST_F(CheckpointCommand, TheAnswerComesFromThePayloadWhenTheTranscriptLacksIt) {
  const json toolUse = json::array({{{"type", "tool_use"},
                                     {"id", "t1"},
                                     {"name", "Grep"},
                                     {"input", {{"pattern", "import \\*"}}}}});
  const json toolResult =
      json::array({{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", "src/a.py:3"}}});
  const std::string final =
      "You're right: replaced the wildcard import in src/a.py with load and save.";
  writeTranscript(transcriptLine("user", "No, never use wildcard imports; list the names.",
                                 "2026-03-02T09:00:10.000Z") +
                  transcriptLine("assistant",
                                 json::array({{{"type", "text"}, {"text", "Let me check."}}}),
                                 "2026-03-02T09:00:12.000Z") +
                  transcriptLine("assistant", toolUse, "2026-03-02T09:00:13.000Z") +
                  transcriptLine("user", toolResult, "2026-03-02T09:00:14.000Z"));
  json stop = {{"session_id", "S1"},        {"transcript_path", transcript.string()},
               {"cwd", "/work/app"},        {"hook_event_name", "Stop"},
               {"stop_hook_active", false}, {"last_assistant_message", final}};
  auto run = checkpointRaw(stop.dump());
  // The user's correction and the answer's "You're right" are one turn: one memory.
  EXPECT_EQ(run.err, "nodrel checkpoint: 2 salience capture(s) from session S1\n");
  const std::string body =
      "Q: No, never use wildcard imports; list the names.\n\nA: Let me check.\n\n" + final;
  EXPECT_EQ(db.query("SELECT body FROM memories"), (std::vector<db::Row>{{body}}));

  // The host writes the answer, and the next turn ends.
  appendTranscript(transcriptLine("assistant", json::array({{{"type", "text"}, {"text", final}}}),
                                  "2026-03-02T09:00:18.000Z") +
                   transcriptLine("user", "thanks", "2026-03-02T09:01:00.000Z"));
  stop["last_assistant_message"] = "You're welcome.";
  run = checkpointRaw(stop.dump());
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), 1);
  EXPECT_EQ(count("SELECT access_count FROM memories"), 2);
}

// A 2.x transcript: one block per line, bash mode, a background task's notice, a slash command
// with arguments, sub-agent lines, a typed text that only looks like hook feedback.
// A host that sends no answer with its Stop payload, run before the answer is written: the
// transcript ends in the turn's tool work after a preamble. The turn is left for a later run
// rather than stored with the preamble for its answer.
TEST_F(CheckpointCommand, ATurnStillInItsToolWorkWaitsForItsAnswer) {
  const json toolUse = json::array({{{"type", "tool_use"}, {"id", "t1"}, {"name", "Grep"}}});
  const json toolResult =
      json::array({{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", "src/a.py:3"}}});
  const std::string final = "You're right: replaced the wildcard import in src/a.py.";
  writeTranscript(
      transcriptLine("user", "No, never use wildcard imports; list the names.") +
      transcriptLine("assistant", json::array({{{"type", "text"}, {"text", "Let me check."}}})) +
      transcriptLine("assistant", toolUse) + transcriptLine("user", toolResult));
  auto run = checkpoint();
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), 0);

  appendTranscript(transcriptLine("assistant", json::array({{{"type", "text"}, {"text", final}}})) +
                   transcriptLine("user", "thanks"));
  run = checkpoint();
  EXPECT_EQ(run.err, "nodrel checkpoint: 2 salience capture(s) from session S1\n");
  const std::string body =
      "Q: No, never use wildcard imports; list the names.\n\nA: Let me check.\n\n" + final;
  EXPECT_EQ(db.query("SELECT body FROM memories"), (std::vector<db::Row>{{body}}));
}

TEST_F(CheckpointCommand, QuestionsAreWhatTheUserTypedInTheHostsCurrentLines) {
  fs::copy_file(testing::fixturePath("capture/session_2x.jsonl"), transcript);
  auto run = checkpoint();
  EXPECT_EQ(run.err, "nodrel checkpoint: 2 salience capture(s) from session S1\n");
  const std::vector<db::Row> want = {
      {"Q: No, never use wildcard imports in this repo; list the names.\n\nA: Let me check where "
       "the wildcard imports are.\n\nReplaced `from util import *` in src/imports.py with the "
       "three names it uses: `load`, `save` and `parse`. No other wildcard imports remain."},
      {"Q: Pre-commit hook feedback: it rejects my commit, always run black first.\n\nA: I'll run "
       "black before every commit."},
  };
  EXPECT_EQ(db.query("SELECT body FROM memories ORDER BY body"), want);
}

// A body pasted with credentials is stored masked.
TEST_F(CheckpointCommand, CredentialsAreNotStored) {
  writeTranscript(
      transcriptLine("user",
                     "No, use this key instead: sk-ant-api03-AAAAbbbbCCCCddddEEEEffff and "
                     "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBg\n-----END PRIVATE KEY-----") +
      transcriptLine("assistant", "Switched to postgres://deploy:pa55word@db:5432/app."));
  EXPECT_EQ(checkpoint().err, "nodrel checkpoint: 1 salience capture(s) from session S1\n");
  EXPECT_EQ(text("SELECT body FROM memories"),
            "Q: No, use this key instead: [REDACTED] and [REDACTED]\n\nA: Switched to "
            "postgres://deploy:[REDACTED]@db:5432/app.");
}

// Forgotten through the app, the exchange stays forgotten when another session captures it.
TEST_F(CheckpointCommand, AForgottenExchangeStaysForgotten) {
  writeTranscript(transcriptLine("user", "No, use pnpm here") +
                  transcriptLine("assistant", "Switching to pnpm."));
  EXPECT_EQ(checkpoint().err, "nodrel checkpoint: 1 salience capture(s) from session S1\n");
  const std::string id = text("SELECT id FROM memories");
  ASSERT_EQ(testing::runApp({"forget", id}).status, 0);
  writeMarker("1-A.json", {{"cwd", "/work/app"}});
  EXPECT_EQ(checkpoint("/work/app", "S2").err,
            "nodrel checkpoint: 1 checkpoint(s) captured from session S2\n");
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM memories WHERE deleted_at IS NULL AND body NOT LIKE 'Q: [%'"), 0);
  EXPECT_EQ(count("SELECT access_count FROM memories WHERE id = '" + id + "'"), 1);
}

// A pending list far over its bound is set aside rather than read by every hook run, and its
// entries come back into the list a hundred at a time, oldest first, as the runs complete them.
TEST_F(CheckpointCommand, AnOversizedPendingListIsSetAsideAndReadBack) {
  writeTranscript(transcriptLine("user", "hi") + transcriptLine("assistant", "hello"));
  const fs::path pending = home.dataDirectory() / "pending-captures.json";
  const fs::path aside = pending.string() + ".set-aside";
  auto writeList = [&](const std::string& name, int entries) {
    std::ofstream file(pending);
    file << "[";
    for (int i = 0; i < entries; ++i) {
      file << (i ? "," : "") << R"({"session_id":")" << name << i
           << R"(","transcript_path":"/t","cwd":"/w"})";
    }
    file << "]";
  };
  auto listed = [](const fs::path& path) {
    return json::parse(platform::readFile(path).value()).size();
  };
  auto first = [&] {
    return json::parse(platform::readFile(pending).value())[0]["session_id"].get<std::string>();
  };
  writeList("s", 350);
  auto run = checkpoint();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "nodrel checkpoint: the pending-captures list is larger than 100 entries; it "
            "was set aside as " +
                aside.string() + "\n");
  // The first hundred were tried (their transcripts are gone) and the next hundred wait.
  EXPECT_EQ(listed(aside), 150u);
  EXPECT_EQ(first(), "s100");

  // A second list set aside does not replace the first, and is read after it.
  fs::remove(pending);
  writeList("t", 101);
  EXPECT_EQ(checkpoint().err,
            "nodrel checkpoint: the pending-captures list is larger than 100 entries; it "
            "was set aside as " +
                pending.string() + ".set-aside-2\n");
  EXPECT_FALSE(fs::exists(aside));
  EXPECT_EQ(listed(pending.string() + ".set-aside-2"), 51u);
  EXPECT_EQ(first(), "s300");
  EXPECT_EQ(listed(pending), 100u);
}

// A real session's lines: sub-agent turns inline, a compaction in the middle, slash-command
// wrappers and expansions, local-command output, a second Stop hook's feedback and an
// interruption note. Only what the user typed becomes a question, and /remember keeps the
// correction it was run after.
TEST_F(CheckpointCommand, OnlyWhatTheUserTypedIsAQuestion) {
  fs::copy_file(testing::fixturePath("capture/host_session.jsonl"), transcript);
  writeMarker("1-A.json", {{"cwd", "/work/app"},
                           {"created_at", "2025-09-14T10:02:56.000+0000"},
                           {"note", "deploy strategy"}});
  auto run = checkpoint();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "nodrel checkpoint: 3 salience capture(s) from session S1\n"
            "nodrel checkpoint: 1 checkpoint(s) captured from session S1\n");
  const std::string correction = "No, use blue-green deploys instead of rolling ones.";
  // The turn's reply goes on past the second Stop hook's feedback; its three signals make one.
  const std::string reply =
      "\n\nA: You're right, switching the script to blue-green deploys.\n\nI ran the linter and "
      "it passes. I'll remember that.";
  // Flagged after salience stored it: the one memory is raised with the note.
  const std::vector<db::Row> want = {
      {std::string("salience,auto_capture,checkpoint,remember"),
       "Q: [deploy strategy] " + correction + reply},
  };
  EXPECT_EQ(db.query("SELECT tags, body FROM memories ORDER BY tags, body DESC"), want);
  EXPECT_TRUE(fs::is_empty(markers));
}

TEST_F(CheckpointCommand, ConsumesTheMarkersOfItsDirectory) {
  platform::UserDefaults::set("nodrelCaptureLevel", "off");  // markers are consumed anyway
  writeTranscript(transcriptLine("user", "How do we deploy?", "2025-01-02T03:00:00.000Z") +
                  transcriptLine("assistant", "With the deploy script.", "2025-01-02T03:00:05Z") +
                  transcriptLine("user", "Use blue-green.", "2025-01-02T03:01:00.000Z") +
                  transcriptLine("assistant", "Noted.", "2025-01-02T03:01:05.000Z") +
                  transcriptLine("user", "/remember: nodrel remember-mark --cwd /work/app",
                                 "2025-01-02T03:02:00.000Z"));
  // Set after the first exchange (whole seconds, literal Z), with a note.
  const fs::path early = writeMarker(
      "1-A.json",
      {{"cwd", "/work/app"}, {"created_at", "2025-01-02T03:00:30Z"}, {"note", " deploys "}});
  // No time: the last exchange that did not run the remember command.
  const fs::path timeless = writeMarker("2-B.json", {{"cwd", "/work/app"}, {"note", ""}});
  // Later than the transcript: waits for a later run.
  const fs::path later = writeMarker(
      "3-C.json", {{"cwd", "/work/app"}, {"created_at", "2025-01-02T04:00:00.000+0000"}});
  // Not this command's: another directory, another extension, not an object, no text cwd.
  const fs::path other = writeMarker("4-D.json", {{"cwd", "/work/other"}});
  const fs::path notJson = writeMarker("5-E.txt", {{"cwd", "/work/app"}});
  const fs::path array = writeMarker("6-F.json", json::array({"/work/app"}));
  const fs::path numberCwd = writeMarker("7-G.json", {{"cwd", 7}});

  auto run = checkpoint();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "nodrel checkpoint: 2 checkpoint(s) captured from session S1\n");
  EXPECT_FALSE(fs::exists(early));
  EXPECT_FALSE(fs::exists(timeless));
  for (const auto& kept : {later, other, notJson, array, numberCwd}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }

  const std::string first = "Q: [ deploys ] How do we deploy?\n\nA: With the deploy script.";
  const std::string last = "Q: Use blue-green.\n\nA: Noted.";
  for (const auto& body : {first, last}) {
    auto rows = db.query("SELECT tags, importance, type, tier FROM memories WHERE body = ?",
                         {db::text(body)});
    ASSERT_EQ(rows.size(), 1u) << body;
    EXPECT_EQ(rows[0], (db::Row{std::string("checkpoint,remember"), std::int64_t{9},
                                std::string("observation"), std::string("episodic")}));
  }
  auto rows = db.query(
      "SELECT session_id, project_path, marker_created_at, note, consumed_at "
      "FROM checkpoints ORDER BY marker_created_at DESC");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][2], db::Value(std::string("2025-01-02T03:00:30Z")));
  EXPECT_EQ(rows[0][3], db::Value(std::string(" deploys ")));
  EXPECT_EQ(rows[1][2], db::Value(std::string("")));
  EXPECT_EQ(rows[1][3], db::Value(std::string("")));
  for (const auto& row : rows) {
    EXPECT_EQ(row[0], db::Value(std::string("S1")));
    EXPECT_EQ(row[1], db::Value(std::string("/work/app")));
    EXPECT_EQ(db::textOf(row[4])->size(), 28u);
  }
}

TEST_F(CheckpointCommand, WithoutACwdOnlyMarkersWithAnEmptyCwdCount) {
  writeTranscript(transcriptLine("user", "keep this") + transcriptLine("assistant", "ok"));
  const fs::path empty = writeMarker("1-A.json", {{"cwd", ""}});
  const fs::path other = writeMarker("2-B.json", {{"cwd", "/work/app"}});
  auto run = checkpoint(nullptr);
  EXPECT_EQ(run.err, "nodrel checkpoint: 1 checkpoint(s) captured from session S1\n");
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories WHERE project IS NULL"), 1);
  EXPECT_EQ(text("SELECT project_path FROM checkpoints"), "");
}

TEST_F(CheckpointCommand, TwoMarkersForOneExchangeMakeOneMemoryAndTwoRows) {
  writeTranscript(transcriptLine("user", "keep this") + transcriptLine("assistant", "ok"));
  writeMarker("1-A.json", {{"cwd", "/work/app"}});
  writeMarker("2-B.json", {{"cwd", "/work/app"}});
  auto run = checkpoint();
  EXPECT_EQ(run.err, "nodrel checkpoint: 2 checkpoint(s) captured from session S1\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), 1);
  EXPECT_EQ(count("SELECT access_count FROM memories"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM checkpoints"), 2);
  EXPECT_TRUE(fs::is_empty(markers));
}

// A run killed after its commit but before it removed the marker file leaves the marker as it
// was: the next run finds it recorded, removes it, and stores nothing a second time.
TEST_F(CheckpointCommand, AMarkerLeftBehindByAKillIsRecordedOnce) {
  writeTranscript(transcriptLine("user", "keep this") + transcriptLine("assistant", "ok"));
  const json marker = {{"cwd", "/work/app"}, {"note", "the deploy"}};
  writeMarker("1-A.json", marker);
  EXPECT_EQ(checkpoint().err, "nodrel checkpoint: 1 checkpoint(s) captured from session S1\n");
  writeMarker("1-A.json", marker);  // as the killed run left it
  EXPECT_EQ(checkpoint().err, "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM checkpoints"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), 1);
  EXPECT_EQ(count("SELECT access_count FROM memories"), 1);
  EXPECT_TRUE(fs::is_empty(markers));
}

TEST_F(CheckpointCommand, MarkersWaitWhenTheyCannotBePlaced) {
  const fs::path marker = writeMarker("1-A.json", {{"cwd", "/work/app"}});
  // No transcript at all, then one with an invalid line only: the marker stays.
  for (const std::string& text : {std::string(), std::string("{\"type\":\"user\"}\n\xff\n")}) {
    if (!text.empty()) writeTranscript(text);
    auto run = checkpoint();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::exists(marker));
  }
  // A failing memory write stops the pass: the marker stays for a later run.
  writeTranscript(transcriptLine("user", "keep this") + transcriptLine("assistant", "ok"));
  db.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON memories BEGIN SELECT RAISE(ABORT, 'full'); END;");
  auto run = checkpoint();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err.rfind("nodrel checkpoint: ", 0), 0u);
  EXPECT_NE(run.err.find("full"), std::string::npos);
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(count("SELECT COUNT(*) FROM checkpoints"), 0);
}

// Hooks installed, but neither the server nor `nodrel-app init` ever ran: the first turns are
// still stored, in a database made by the checkpoint itself.
TEST(CheckpointOnAnEmptyHome, MakesTheDatabaseAndStoresTheExchange) {
  testing::TempHome home;
  const fs::path transcript = home.path() / "session.jsonl";
  std::ofstream(transcript) << transcriptLine("user", "No, use pnpm here")
                            << transcriptLine("assistant", "You're right, switching to pnpm.");
  const json payload = {
      {"session_id", "S1"}, {"transcript_path", transcript.string()}, {"cwd", "/work/app"}};
  auto run = testing::runNodrel({"checkpoint"}, payload.dump());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "nodrel checkpoint: 2 salience capture(s) from session S1\n");
  auto db = home.openDatabase();
  EXPECT_EQ(db.query("SELECT body, project FROM memories"),
            (std::vector<db::Row>{{std::string("Q: No, use pnpm here\n\nA: You're right, "
                                               "switching to pnpm."),
                                   std::string("/work/app")}}));
}

// An assistant line the host writes itself when a request fails, as Claude Code writes it.
std::string hostErrorLine(const std::string& text, bool flagged) {
  json line = {{"type", "assistant"},
               {"message",
                {{"role", "assistant"},
                 {"model", "<synthetic>"},
                 {"content", json::array({{{"type", "text"}, {"text", text}}})}}}};
  if (flagged) line["isApiErrorMessage"] = true;
  return line.dump() + "\n";
}

// A failed request's error is the host's, never the answer: the question waits for the turn
// that answers it, and asked again it makes one memory with the real answer.
TEST_F(CheckpointCommand, TheHostsErrorLineIsNeverAnAnswer) {
  const std::string question = "No, always run the migrations before the tests.";
  const std::string error = "Not logged in \u00b7 Please run /login";
  writeTranscript(transcriptLine("user", question) + hostErrorLine(error, true));
  // The host's Stop payload may carry the same text as the turn's answer.
  json stop = {{"session_id", "S1"},
               {"transcript_path", transcript.string()},
               {"cwd", "/work/app"},
               {"last_assistant_message", error}};
  EXPECT_EQ(checkpointRaw(stop.dump()).err, "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), 0);

  // Another failure ("<synthetic>" alone), then the same question again, answered.
  const std::string answer = "Done: the test target now runs the migrations first.";
  appendTranscript(transcriptLine("user", question) +
                   hostErrorLine("API Error: 529 Overloaded", false) +
                   transcriptLine("user", question) + transcriptLine("assistant", answer));
  stop["last_assistant_message"] = answer;
  EXPECT_EQ(checkpointRaw(stop.dump()).err,
            "nodrel checkpoint: 1 salience capture(s) from session S1\n");
  EXPECT_EQ(db.query("SELECT body FROM memories"),
            (std::vector<db::Row>{{"Q: " + question + "\n\nA: " + answer}}));

  // Within one read: a correction that failed, then "try again" answered, is one exchange that
  // keeps what the user asked.
  appendTranscript(transcriptLine("user", "Never push to main directly.") +
                   hostErrorLine("Prompt is too long", true) + transcriptLine("user", "try again") +
                   transcriptLine("assistant", "Understood: branches and pull requests only."));
  stop["last_assistant_message"] = "Understood: branches and pull requests only.";
  EXPECT_EQ(checkpointRaw(stop.dump()).err,
            "nodrel checkpoint: 1 salience capture(s) from session S1\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), 2);
  EXPECT_EQ(text("SELECT body FROM memories WHERE body LIKE '%main%'"),
            "Q: Never push to main directly.\n\ntry again\n\nA: Understood: branches and pull "
            "requests only.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories WHERE body LIKE '%login%' OR body LIKE '%API "
                  "Error%' OR body LIKE '%too long%'"),
            0);
}

// /remember on an exchange salience stored already raises that memory: one memory, with the
// note, the marker's importance and both tags.
TEST_F(CheckpointCommand, RememberAfterSalienceStoresOnce) {
  const std::string exchange =
      transcriptLine("user", "No, use pnpm here, never npm.", "2026-03-02T09:00:00.000Z") +
      transcriptLine("assistant", "Switched the scripts to pnpm.", "2026-03-02T09:00:05.000Z");
  writeTranscript(exchange);
  EXPECT_EQ(checkpoint().err, "nodrel checkpoint: 1 salience capture(s) from session S1\n");
  const std::string id = text("SELECT id FROM memories");

  appendTranscript(transcriptLine("user", "/remember package manager", "2026-03-02T09:01:00.000Z") +
                   transcriptLine("assistant", "Marker saved.", "2026-03-02T09:01:02.000Z"));
  writeMarker("1-A.json", {{"cwd", "/work/app"},
                           {"created_at", "2026-03-02T09:01:01.000Z"},
                           {"note", "package manager"}});
  EXPECT_EQ(checkpoint().err, "nodrel checkpoint: 1 checkpoint(s) captured from session S1\n");
  const auto rows = db.query("SELECT id, body, tags, importance FROM memories");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0],
            (db::Row{id,
                     std::string("Q: [package manager] No, use pnpm here, never npm.\n\n"
                                 "A: Switched the scripts to pnpm."),
                     std::string("salience,auto_capture,checkpoint,remember"), std::int64_t{9}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories_fts WHERE memories_fts MATCH 'package'"), 1);

  // Flagged first, the exchange is not stored again by the session's end.
  // Long and structured enough to be one of the session's notable exchanges.
  const std::string ports =
      "Staging listens on 8443, set in three places that have to agree:\n\n"
      "- `config/staging.env` holds PORT for the service itself\n"
      "- `deploy/staging.yml` maps the load balancer's listener to it\n"
      "- `docs/ops.md` tells the on-call engineer where to look\n\n"
      "We decided to keep it there rather than move to 443, because the health checks of the "
      "old monitoring still probe 8443 and the firewall rules were written for it. Moving it "
      "means changing all three files and the firewall together.";
  writeTranscript(transcriptLine("user", "Which port does staging use?", "2026-03-02T10:00:00Z") +
                  transcriptLine("assistant", ports, "2026-03-02T10:00:05Z"));
  writeMarker("2-B.json", {{"cwd", "/work/app"}, {"note", "ports"}});
  EXPECT_EQ(checkpoint("/work/app", "S2").err,
            "nodrel checkpoint: 1 checkpoint(s) captured from session S2\n");
  const json end = {
      {"session_id", "S2"}, {"transcript_path", transcript.string()}, {"cwd", "/work/app"}};
  EXPECT_EQ(testing::runNodrel({"capture"}, end.dump()).status, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories WHERE body LIKE '%staging%'"), 1);
  EXPECT_EQ(text("SELECT tags FROM memories WHERE body LIKE '%staging%'"), "checkpoint,remember");
}

// A flagged turn that ended in tool calls is not stored without its answer: it takes the
// payload's when the host sends one, and otherwise waits for the answer.
TEST_F(CheckpointCommand, AMarkedTurnIsStoredWithItsAnswer) {
  const json toolUse = json::array({{{"type", "tool_use"}, {"id", "t1"}, {"name", "Bash"}}});
  writeTranscript(
      transcriptLine("user", "remember how we build the docs", "2026-03-02T09:00:00.000Z") +
      transcriptLine("assistant", toolUse, "2026-03-02T09:00:02.000Z"));
  writeMarker("1-A.json", {{"cwd", "/work/app"}, {"created_at", "2026-03-02T09:00:01.000Z"}});
  EXPECT_EQ(checkpoint().err, "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), 0);

  // The host's own error as the payload's answer answers nothing either.
  const std::string error = "API Error: 500 Internal server error";
  appendTranscript(hostErrorLine(error, true));
  json stop = {{"session_id", "S1"},
               {"transcript_path", transcript.string()},
               {"cwd", "/work/app"},
               {"last_assistant_message", error}};
  EXPECT_EQ(checkpointRaw(stop.dump()).err, "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), 0);

  stop["last_assistant_message"] = "Saved: the docs build with `make html` in docs/.";
  const auto run = checkpointRaw(stop.dump());
  EXPECT_NE(run.err.find("1 checkpoint(s) captured"), std::string::npos) << run.err;
  EXPECT_EQ(db.query("SELECT body FROM memories WHERE tags LIKE '%remember%'"),
            (std::vector<db::Row>{{"Q: remember how we build the docs\n\nA: Saved: the docs "
                                   "build with `make html` in docs/."}}));
}

// A reply to a background task's notice belongs to what the user asked before it.
TEST_F(CheckpointCommand, AReplyToABackgroundTaskIsLabelledForWhatItAnswers) {
  writeTranscript(transcriptLine("user", "Run the full test suite in the background.") +
                  transcriptLine("assistant", "Started it in the background."));
  EXPECT_EQ(checkpoint().err, "");
  appendTranscript(
      transcriptLine("user",
                     "<task-notification>\n<task-id>b1</task-id>\n<status>completed</status>\n"
                     "<summary>Background command \"make test\" completed (exit code 1)"
                     "</summary>\n</task-notification>") +
      transcriptLine("assistant", "I was wrong earlier: two tests fail in tests/api, not zero."));
  EXPECT_EQ(checkpoint().err, "nodrel checkpoint: 1 salience capture(s) from session S1\n");
  EXPECT_EQ(text("SELECT body FROM memories"),
            "Q: Run the full test suite in the background.\n\n(background task: Background "
            "command \"make test\" completed (exit code 1))\n\nA: I was wrong earlier: two tests "
            "fail in tests/api, not zero.");
}

// Each credential shape, typed in a question or given as the /remember note, reaches neither
// the database nor the marker file.
TEST_F(CheckpointCommand, CredentialShapesNeverReachTheStoreOrTheMarker) {
  const std::vector<std::string> secrets = {
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJkZXBsb3kifQ.c2lnbmF0dXJlLXZhbHVl",
      "Authorization: Bearer 8f14e45fceea167a5a36dedd4bea2543",
      "Authorization: Basic ZGVwbG95Omh1bnRlcjI=",
      "OPENAI_API_KEY=sk-proj-Zx81",
      "GITHUB_TOKEN=gho_16C7e42F292c6912E7710c8",
      "DJANGO_SECRET=k3y-v4lue-x",
      "sk_live_51Hc7a2BxQeL0aKz9",
      "rk_live_51Hc7a2BxQeL0aKz9",
      "AIzaSyD4-q7Xr0aZ1bC2dE3fG4hI5jK6lM7nO8p",
      "npm_a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8",
      "X-Api-Key: 0b7c1e9f3a5d4c2b8e6f",
  };
  auto leaked = [&](const std::string& text) {
    for (const std::string& secret : secrets) {
      const std::string value = secret.substr(
          secret.find_first_of(":=") == std::string::npos ? 0 : secret.find_first_of(":=") + 1);
      if (text.find(platform::trimWhitespace(value).substr(6)) != std::string::npos) return secret;
    }
    return std::string();
  };
  std::string typed = "No, deploy with these:";
  for (const std::string& secret : secrets) typed += "\n" + secret;
  // Without times: the marker made now falls in the session's span.
  writeTranscript(transcriptLine("user", typed) +
                  transcriptLine("assistant", "Deployed with them."));
  EXPECT_EQ(checkpoint().err, "nodrel checkpoint: 1 salience capture(s) from session S1\n");
  EXPECT_EQ(leaked(text("SELECT body FROM memories")), "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories WHERE body LIKE '%[REDACTED]%'"), 1);

  // The note as /remember passes it, then the marker's memory and row.
  std::string note = "keys";
  for (const std::string& secret : secrets) note += " " + secret;
  const auto mark = testing::runNodrel({"remember-mark", "--cwd", "/work/app", "--note", note});
  ASSERT_EQ(mark.status, 0) << mark.err;
  for (const auto& entry : fs::directory_iterator(markers)) {
    EXPECT_EQ(leaked(*platform::readFile(entry.path())), "") << entry.path();
  }
  EXPECT_EQ(checkpoint().err, "nodrel checkpoint: 1 checkpoint(s) captured from session S1\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), 1);
  EXPECT_EQ(leaked(text("SELECT body FROM memories")), "");
  EXPECT_EQ(leaked(text("SELECT note FROM checkpoints")), "");
  EXPECT_EQ(leaked(text("SELECT group_concat(body, ' ') FROM memories_fts")), "");
  // Nor any file the hooks keep: the database and its log, the watermark, the markers.
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  for (const auto& entry : fs::recursive_directory_iterator(home.dataDirectory())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(leaked(platform::readFile(entry.path()).value_or("")), "") << entry.path();
  }
}

}  // namespace
}  // namespace nodrel
