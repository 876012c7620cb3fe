// Transcript reading: which lines become messages, with what text and time.
#include "capture/transcript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/capture/transcript_line.h"
#include "tests/support/temp_home.h"

namespace nodrel::capture {
namespace {

using nlohmann::json;
using Role = TranscriptMessage::Role;
using testing::transcriptLine;

// Flattens parsed messages into one string so that a whole case is checked with a single
// comparison. Each message becomes its role's raw value, a colon, its text and a bar: user "q"
// then assistant "a" gives "user:q|assistant:a|", and no messages give "".
std::string textOf(const std::vector<TranscriptMessage>& messages) {
  std::string joined;
  for (const auto& m : messages) joined += std::string(roleRawValue(m.role)) + ":" + m.text + "|";
  return joined;
}

// Overwrites the line's last character with a carriage return and appends a newline, so the line
// must be non-empty and end in its newline; "{...}\n" becomes "{...}\r\n".
std::string crlf(std::string line) {
  line.back() = '\r';
  return line + "\n";
}

// Each case gives parseTranscript raw transcript text and compares the flattened result; an empty
// want means that no line became a message.
TEST(ParseTranscript, KeepsOnlyUserAndAssistantText) {
  // A tool_use part among text parts is dropped without costing the line, while a user line
  // holding only a tool_result yields no message.
  const json toolUse = {{"type", "tool_use"}, {"id", "t1"}, {"name", "Bash"}};
  const json toolResult = {{"type", "tool_result"}, {"content", "exit 0"}};
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"blank lines", "\n\n\r\n\n", ""},
      {"content text is trimmed", transcriptLine("user", "  hello  "), "user:hello|"},
      {"other line types",
       transcriptLine("system", "s") + transcriptLine("summary", "s") + transcriptLine("User", "s"),
       ""},
      {"text parts only",
       transcriptLine("assistant", json::array({{{"type", "text"}, {"text", "a"}},
                                                toolUse,
                                                {{"type", "text"}, {"text", "  "}}})),
       "assistant:a|"},
      {"parts joined by a blank line",
       transcriptLine("assistant", json::array({{{"type", "text"}, {"text", "a"}},
                                                {{"type", "text"}, {"text", "b"}}})),
       "assistant:a\n\nb|"},
      {"a bare string among parts skips the line",
       transcriptLine("user", json::array({"x", {{"type", "text"}, {"text", "a"}}})), ""},
      {"tool results only", transcriptLine("user", json::array({toolResult})), ""},
      {"message is a text",
       R"({"type":"user","message":"hello"})"
       "\n",
       ""},
      {"part type is case-sensitive",
       transcriptLine("user", json::array({{{"type", "Text"}, {"text", "a"}}})), ""},
      {"not an object, empty object, broken JSON", "[1]\n{}\n{\"type\":\"user\"\nnull\n", ""},
      {"CRLF line ends", crlf(transcriptLine("user", "q")) + crlf(transcriptLine("assistant", "a")),
       "user:q|assistant:a|"},
      {"order kept, nothing merged",
       transcriptLine("user", "q") + transcriptLine("user", "q") + transcriptLine("assistant", "a"),
       "user:q|user:q|assistant:a|"},
  };
  // SCOPED_TRACE puts the case name on any failure reported inside the loop, so a failing
  // expectation says which case it came from.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(textOf(parseTranscript(c.text)), c.want);
  }
}

// What the host writes in the assistant's place when a request fails is no message: the turn it
// ends is marked failed, its text kept aside so that a Stop payload carrying it is known.
TEST(ParseTranscriptPiece, TheHostsOwnAssistantLinesAreNoAnswer) {
  // Builds an assistant line as the host writes it: flag keys are merged at the top level of the
  // line, and a model is set on the message only when one is given, so passing nullptr leaves no
  // model key.
  auto hostLine = [](const std::string& text, const json& flags, const json& model) {
    json line = {{"type", "assistant"}, {"message", {{"role", "assistant"}, {"content", text}}}};
    line.update(flags);
    if (!model.is_null()) line["message"]["model"] = model;
    return line.dump() + "\n";
  };
  // Merging an empty object adds no flags, so the "API Error: 529" line is marked as the host's
  // only by its "<synthetic>" model.
  const json none = json::object();
  const std::string text =
      hostLine("carried over", {{"isApiErrorMessage", true}}, nullptr) +
      transcriptLine("user", "why is CI red?") +
      hostLine("Not logged in \u00b7 Please run /login", {{"isApiErrorMessage", true}},
               "<synthetic>") +
      transcriptLine("user", "why is CI red?") +
      hostLine("API Error: 529 Overloaded", none, "<synthetic>") +
      transcriptLine("user", "why is CI red?") + transcriptLine("assistant", "A flaky test.") +
      // Not the host's: a flag that is not true, a real model, a sub-agent's error.
      hostLine("kept", {{"isApiErrorMessage", false}}, "claude-opus") +
      hostLine("sub-agent", {{"isApiErrorMessage", true}, {"isSidechain", true}}, nullptr);
  // parseTranscriptPiece returns the messages together with the failure bookkeeping checked below,
  // which parseTranscript does not expose.
  const TranscriptPiece piece = parseTranscriptPiece(text);
  std::string got;
  // A "!" after the role shows the failed flag. In the expected string the first two questions
  // carry it, each being followed by a host error line, while the third, answered by "A flaky
  // test.", does not.
  for (const auto& m : piece.messages) {
    got += std::string(roleRawValue(m.role)) + (m.failed ? "!" : "") + ":" + m.text + "|";
  }
  EXPECT_EQ(got,
            "user!:why is CI red?|user!:why is CI red?|user:why is CI red?|assistant:A flaky "
            "test.|assistant:kept|");
  // The first line is a host error with no question before it in this text, and that is the case
  // in which failsEarlierTurn is expected to be set.
  EXPECT_TRUE(piece.failsEarlierTurn);
  // All three host texts are kept in order. This includes the one with no model and the one marked
  // only by its model. The line whose flag is false and the sidechain line are not among them, and
  // neither of these two reaches the messages as a failure.
  EXPECT_EQ(piece.hostAnswers,
            (std::vector<std::string>{"carried over", "Not logged in \u00b7 Please run /login",
                                      "API Error: 529 Overloaded"}));
}

TEST(ParseTranscript, ReadsTheLineTimestampInEitherForm) {
  using namespace std::chrono;
  // Expected instants are midnight UTC on 2025-03-01 plus the given time; "12:20:30.123+0200" must
  // equal at(10, 20, 30, 123) because the offset is subtracted.
  const auto at = [](int h, int m, int s, int ms) {
    return platform::Instant(sys_days(year(2025) / March / 1).time_since_epoch()) + hours(h) +
           minutes(m) + seconds(s) + milliseconds(ms);
  };
  struct Case {
    std::string timestamp;
    std::optional<platform::Instant> want;
  };
  // Only the T form with a zone, either Z or a numeric offset, is read, with optional
  // milliseconds; a space separator, a missing zone or free text all give nullopt.
  const Case cases[] = {
      {"2025-03-01T10:20:30Z", at(10, 20, 30, 0)},
      {"2025-03-01T10:20:30.123Z", at(10, 20, 30, 123)},
      {"2025-03-01T10:20:30.123+0000", at(10, 20, 30, 123)},
      {"2025-03-01T12:20:30.123+0200", at(10, 20, 30, 123)},
      {"2025-03-01 10:20:30", std::nullopt},
      {"2025-03-01T10:20:30", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timestamp);
    auto messages = parseTranscript(transcriptLine("user", "q", c.timestamp));
    ASSERT_EQ(messages.size(), 1u);  // a bad time never costs the message
    EXPECT_EQ(messages[0].timestamp, c.want);
  }
  // Only the line's own key counts, not one inside the message.
  auto inner = parseTranscript(
      R"({"type":"user","message":{"content":"q","timestamp":"2025-03-01T10:20:30Z"}})");
  // The inner timestamp is ignored, yet the line still yields its message; this input also has no
  // trailing newline and still parses.
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0].timestamp, std::nullopt);
}

// One bad line must cost only itself: the host's transcripts can hold invalid UTF-8, raw line
// separators inside strings, and very large or deeply nested lines.
TEST(ParseTranscript, ABadLineCostsOnlyItself) {
  // The parsed text must come back with U+2028, U+2029 and U+0085 intact, so these characters
  // cannot end a transcript line the way they end a piece in splitLines by default.
  const std::string separatorText = "first\u2028second\u2029third\u0085end";
  std::string text = transcriptLine("user", "before");
  // The bytes 0xFF 0xFE are not valid UTF-8; this line is dropped while the lines on each side of
  // it still parse.
  text += "{\"type\":\"user\",\"message\":{\"content\":\"bad \xff\xfe bytes\"}}\n";
  text += transcriptLine("assistant", separatorText);
  // Two hundred thousand open brackets: a line nested this deep yields nothing and must not stop
  // the parsing of the lines after it.
  text += std::string(200000, '[') + "\n";
  // A three-million-character text is still parsed, so kMaxTranscriptLineBytes must exceed this
  // line's length.
  text += transcriptLine("assistant", std::string(3'000'000, 'x'));
  text += transcriptLine("user", "after");
  const auto messages = parseTranscript(text);
  // Four of the six lines survive: "before", the separator text, the large text and "after".
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].text, "before");
  EXPECT_EQ(messages[1].text, separatorText);
  EXPECT_EQ(messages[2].text.size(), 3'000'000u);
  EXPECT_EQ(messages[3].text, "after");
}

// Only what the user typed is a question: the host also writes user lines of its own, and older
// hosts write a sub-agent's turns inline.
TEST(ParseTranscript, MarksWhatTheHostWroteAndDropsSubAgentTurns) {
  // Role follows type, and flags sit at the line's top level, so the cases differ only in their
  // flags and content.
  auto line = [](const std::string& type, const json& content, const json& flags) {
    json object = {{"type", type}, {"message", {{"role", type}, {"content", content}}}};
    object.update(flags);
    return object.dump() + "\n";
  };
  struct Case {
    std::string name;
    std::string text;
    std::string want;  // role:text|, with host lines as host:text|
  };
  const json none = json::object();
  // The last two cases show that an assistant line is never marked host-written, even with isMeta
  // set, and that a flag counts only when it is the boolean true, not the string "true".
  const std::vector<Case> cases = {
      {"typed text", line("user", "fix it", {{"isSidechain", false}, {"isMeta", false}}),
       "user:fix it|"},
      {"sub-agent prompt and answer",
       line("user", "search logs", {{"isSidechain", true}}) +
           line("assistant", "found", {{"isSidechain", true}}),
       ""},
      {"meta expansion", line("user", "Base directory for this skill: /s", {{"isMeta", true}}),
       "host:Base directory for this skill: /s|"},
      {"compaction summary",
       line("user", "This session is being continued", {{"isCompactSummary", true}}),
       "host:This session is being continued|"},
      {"command wrapper", line("user", "<command-message>x is running…</command-message>", none),
       "host:<command-message>x is running…</command-message>|"},
      {"command name first: the command is what was typed",
       line("user", "<command-name>/cost</command-name>", none), "user:/cost|"},
      {"a command with arguments",
       line("user",
            "<command-message>orchestrator is running…</command-message>\n<command-name>/"
            "orchestrator</command-name>\n<command-args>create TODO app by Next.js</command-args>",
            none),
       "user:/orchestrator create TODO app by Next.js|"},
      {"a finished background task and bash mode's output",
       line("user", "<task-notification>\n<status>completed</status>\n</task-notification>", none) +
           line("user", "<bash-stdout>ok</bash-stdout><bash-stderr></bash-stderr>", none) +
           line("user", "<system-reminder>file opened</system-reminder>", none),
       "host:<task-notification>\n<status>completed</status>\n</task-notification>|host:<bash-"
       "stdout>ok</bash-stdout><bash-stderr></bash-stderr>|host:<system-reminder>file "
       "opened</system-reminder>|"},
      {"command args", line("user", "<command-args>a</command-args>", none),
       "host:<command-args>a</command-args>|"},
      {"local command output",
       line("user", "<local-command-stdout>ok</local-command-stdout>", none) +
           line("user", "<local-command-stderr>no</local-command-stderr>", none) +
           line("user", "<local-command-caveat>Caveat</local-command-caveat>", none),
       "host:<local-command-stdout>ok</local-command-stdout>|host:<local-command-stderr>no</"
       "local-command-stderr>|host:<local-command-caveat>Caveat</local-command-caveat>|"},
      {"hook feedback in a text part",
       line("user", json::array({{{"type", "text"}, {"text", "Stop hook feedback:\n[lint]: run"}}}),
            none),
       "host:Stop hook feedback:\n[lint]: run|"},
      {"a tool hook's feedback and blocking error",
       line("user", "PreToolUse:Bash hook feedback:\nno", none) +
           line("user", "Stop hook blocking error from command: x", none),
       "host:PreToolUse:Bash hook feedback:\nno|host:Stop hook blocking error from command: x|"},
      {"interruption note", line("user", "[Request interrupted by user for tool use]", none),
       "host:[Request interrupted by user for tool use]|"},
      {"markup or hook words inside typed text",
       line("user", "why does <command-name> show up?", none) +
           line("user", "the Stop hook feedback: is noisy", none) +
           line("user", "Pre-commit hook feedback: it fails", none),
       "user:why does <command-name> show up?|user:the Stop hook feedback: is noisy|"
       "user:Pre-commit hook feedback: it fails|"},
      {"assistant text keeps working", line("assistant", "<command-name>x", {{"isMeta", true}}),
       "assistant:<command-name>x|"},
      {"a flag that is not a boolean", line("user", "typed", {{"isMeta", "true"}}), "user:typed|"},
  };
  // A host-written message prints as "host" in place of its role, which tells host user lines
  // apart from typed ones in a single string.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    for (const auto& m : parseTranscript(c.text)) {
      got += (m.hostWritten ? std::string("host") : std::string(roleRawValue(m.role))) + ":" +
             m.text + "|";
    }
    EXPECT_EQ(got, c.want);
  }
}

// The Stop hook reads on from where it stopped: every offset is just past a whole line, and a
// last line the host has not finished yet is left for the next read.
TEST(ParseTranscriptPiece, StopsBeforeAnUnfinishedLastLine) {
  const std::string first = transcriptLine("user", "q");
  // This tool-result line yields no message, but end must still move past it.
  const std::string tool = R"({"type":"user","message":{"content":[{"type":"tool_result"}]}})"
                           "\n";
  const std::string second = transcriptLine("assistant", "a");
  const std::string whole = first + tool + second;

  auto piece = parseTranscriptPiece(whole);
  ASSERT_EQ(piece.messages.size(), 2u);
  // lineEnds holds one offset per message, just past the line that produced it: first.size() for
  // the question and whole.size() for the answer. The tool line, which yields none, has no entry.
  EXPECT_EQ(piece.lineEnds, (std::vector<std::size_t>{first.size(), whole.size()}));
  EXPECT_EQ(piece.end, whole.size());

  // Half of the last line written: taken up to it, and taken whole once it is finished.
  const std::string half = second.substr(0, second.size() / 2);
  // Half a line is no complete object, so end stops at first.size() + tool.size(), which is where
  // the next read resumes.
  piece = parseTranscriptPiece(first + tool + half);
  EXPECT_EQ(piece.messages.size(), 1u);
  EXPECT_EQ(piece.end, first.size() + tool.size());
  // A whole object without its line break yet counts; so does a CR LF end.
  const std::string unterminated = second.substr(0, second.size() - 1);
  piece = parseTranscriptPiece(first + unterminated);
  EXPECT_EQ(piece.messages.size(), 2u);
  EXPECT_EQ(piece.end, first.size() + unterminated.size());
  // A CR LF end is taken whole, so end lies two bytes past the object.
  piece = parseTranscriptPiece(unterminated + "\r\n");
  EXPECT_EQ(piece.end, unterminated.size() + 2);
}

TEST(ParseTranscript, SkipsALineOverTheLineBound) {
  std::string huge = transcriptLine("user", "x");
  // Grows the line by kMaxTranscriptLineBytes near its end, so it exceeds the bound whatever its
  // other content; only the line after it yields a message.
  huge.insert(huge.size() - 3, kMaxTranscriptLineBytes, 'x');
  const auto messages = parseTranscript(huge + transcriptLine("user", "after"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "after");
}

// Every refusal here is an empty list, not an error: a missing path, a device, and a directory.
TEST(ReadTranscriptFile, ReadsTheFixtureAndRefusesWhatIsNotAFile) {
  const auto messages = readTranscriptFile(testing::fixturePath("capture/session.jsonl"));
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].role, Role::User);
  EXPECT_EQ(messages[0].text, "Why does the build fail on CI?");
  EXPECT_TRUE(messages[0].timestamp.has_value());
  EXPECT_EQ(messages[1].role, Role::Assistant);
  EXPECT_EQ(messages[3].text, "Thanks, that fixed it.");

  EXPECT_TRUE(readTranscriptFile("/nonexistent/transcript.jsonl").empty());
  EXPECT_TRUE(readTranscriptFile("/dev/zero").empty());  // would never end
  EXPECT_TRUE(readTranscriptFile(testing::fixturePath("capture")).empty());
}

// With unicode breaks on, \v, \f, U+0085, U+2028 and U+2029 each end a piece, and no empty piece
// is left between \r and \n. With them off, only the ASCII breaks split, so the last piece keeps
// the three Unicode breaks.
TEST(SplitLines, BreaksAtEveryNewlineCharacterAndDropsEmptyPieces) {
  const std::string text = "a\nb\r\nc\vd\fe\u0085f\u2028g\u2029h";
  std::vector<std::string_view> want = {"a", "b", "c", "d", "e", "f", "g", "h"};
  EXPECT_EQ(splitLines(text), want);
  std::vector<std::string_view> ascii = {"a", "b", "c", "d", "e\u0085f\u2028g\u2029h"};
  EXPECT_EQ(splitLines(text, /*unicodeBreaks=*/false), ascii);
}

// Raw values match case-sensitively: "Assistant" maps to no role, just as the "User" line type
// yields no message above.
TEST(TranscriptRole, RawValuesAreExact) {
  EXPECT_EQ(roleFromRawValue("user"), Role::User);
  EXPECT_EQ(roleFromRawValue("assistant"), Role::Assistant);
  EXPECT_EQ(roleFromRawValue("Assistant"), std::nullopt);
  EXPECT_EQ(roleRawValue(Role::Assistant), "assistant");
}

}  // namespace
}  // namespace nodrel::capture
