// `nodrel context` as the SessionStart hook runs it: the header, the recalled memories in three
// tiers of detail and the memory index, from a real database under a temporary HOME.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "platform/text.h"
#include "store/write_path.h"
#include "tests/capture/transcript_line.h"
#include "tests/support/run_program.h"
#include "tests/support/server_session.h"
#include "tests/support/temp_home.h"

namespace nodrel {
namespace {

// The exact tools line that every expected header below ends with, trailing newline included. The
// whole-header comparisons fail if the command's tool list or its order changes and this string is
// not changed with it.
constexpr std::string_view kToolsLine =
    "MCP tools: nodrel_audit_log, nodrel_expand_node, nodrel_get_context, nodrel_get_impact, "
    "nodrel_get_index, nodrel_get_skills, nodrel_ingest_project, nodrel_list_tasks, "
    "nodrel_match_conditions, nodrel_promote_skill, nodrel_report_build_failure, "
    "nodrel_report_test_failure, nodrel_save_context, nodrel_save_correction, "
    "nodrel_save_standing_instruction\n";

// Puts the "context" subcommand in front of the given arguments and runs it with empty standard
// input. No SessionStart payload reaches the command, so an empty --cwd would fall back to the
// working directory.
testing::ProgramRun context(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"context"};
  all.insert(all.end(), args.begin(), args.end());
  return testing::runNodrel(all, "");
}

// The whole output expected when nothing is known about the path: the header, four zero counts,
// the tools line and one blank line. The name is the one the command derives from the path, e.g.
// "/work/alpha/" gives "alpha" and "/" stays "/".
std::string headerWithoutStore(const std::string& name) {
  return "# Nodrel session ready\nProject: " + name +
         "  (no registry entry \u2014 nodrel hasn't seen this path before)\n"
         "Loaded: 0 memories \u00b7 0 corrections \u00b7 0 index nodes \u00b7 0 standing "
         "instructions\n" +
         std::string(kToolsLine) + "\n";
}

// Writes one memory through store::writeMemory, as the server's write path would, with a fresh
// WriteState each call. The default type Fact is why recalled lines read "[fact]". A later test
// finds the row again with store::memoryContentHash of the body.
void remember(db::Connection& db, const std::string& body, const std::string& project,
              store::MemoryType type = store::MemoryType::Fact) {
  store::MemoryWrite write;
  write.body = body;
  write.project = project;
  write.type = type;
  store::WriteState writes;
  store::writeMemory(write, db, writes);
}

// Counts the lines that begin with the prefix. The tests pass a tier's line marker, such as "-
// **[fact]** ", to count the memories shown in that tier.
std::size_t countPrefixed(const std::vector<std::string>& lines, std::string_view prefix) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

// What the server stored under one spelling of a directory (a trailing "/", a "." or a doubled
// "/", as shells and hosts hand them over) is the same project for the session start, the
// server's own context and the status line.
TEST(ContextCommand, OneProjectHoweverItsPathIsSpelt) {
  testing::TempHome home;
  // Creating the database first means the server writes into an existing store rather than
  // starting from no data directory.
  home.openDatabase();
  const std::string project = "/home/u/work/harbor";
  // Every write spells the same directory differently: a trailing "/", "/./", or doubled slashes.
  // The final read uses the bare path, so each write must have been stored under the normalised
  // form to be found.
  const std::vector<std::pair<std::string, nlohmann::json>> calls = {
      {"nodrel_remember",
       {{"project_path", project + "/"}, {"content", "The harbor build uses pnpm, not npm."}}},
      {"nodrel_save_correction",
       {{"project_path", project + "/./"}, {"content", "Never push straight to main."}}},
      {"nodrel_save_standing_instruction",
       {{"project_path", "/home/u//work/harbor//"}, {"content", "Answer in British English."}}},
      {"nodrel_save_context",
       {{"project_path", project + "/"}, {"content", "Migrating the pier module."}}},
      {"nodrel_get_context", {{"project_path", project}}},
  };
  std::vector<std::string> lines;
  // One request line per call, with ids numbered from 1 in call order, so the responses line up
  // with the calls by index.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    lines.push_back(testing::toolCall(static_cast<int>(i) + 1, calls[i].first, calls[i].second));
  }
  const auto served = testing::runServer(lines);
  // An ASSERT, because the loops below index the responses by position. The server's stderr lines
  // are printed to help diagnose a mismatch.
  ASSERT_EQ(served.responses.size(), calls.size()) << ::testing::PrintToString(served.errLines);
  std::vector<nlohmann::json> results;
  for (const auto& response : served.responses) results.push_back(testing::toolResult(response));
  // Only the writes are checked for "success". The last result is nodrel_get_context, which is
  // checked by its contents below.
  for (std::size_t i = 0; i + 1 < results.size(); ++i) {
    EXPECT_EQ(results[i].value("success", false), true) << results[i];
  }
  const auto& got = results.back();
  EXPECT_EQ(got["project_name"], "harbor");
  EXPECT_EQ(got["standing_instructions"].size(), 1u) << got;
  EXPECT_EQ(got["recent_corrections"].size(), 1u) << got;
  EXPECT_EQ(got["session_context"].size(), 1u) << got;
  EXPECT_NE(got["memories"].dump().find("uses pnpm"), std::string::npos) << got;

  auto db = home.openDatabase();
  // Both tables hold the one normalised path, so no spelling produced a second project or a second
  // set of memories.
  EXPECT_EQ(db.query("SELECT DISTINCT project FROM memories"), (std::vector<db::Row>{{project}}));
  EXPECT_EQ(db.query("SELECT path FROM projects"), (std::vector<db::Row>{{project}}));
  // The count is read from the table rather than written as a literal, because the save calls may
  // add rows besides the remembered fact. The header and the status line must both report this
  // same number.
  const auto live = db::integerOf(*db.scalar("SELECT COUNT(*) FROM memories")).value();

  auto run = context({"--cwd", project});
  EXPECT_EQ(run.status, 0) << run.err;
  // "matched by cwd" marks a registry hit. The correction count of 1 shows the correction saved
  // under "/./" was found under the bare path.
  EXPECT_NE(run.out.find("Project: harbor  (matched by cwd)\nLoaded: " + std::to_string(live) +
                         " memories \u00b7 1 corrections \u00b7 "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("1 standing instructions\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("uses pnpm"), std::string::npos) << run.out;

  // The status line must give the same name and count whether or not the path has a trailing
  // slash.
  for (const std::string& spelling : {project, project + "/"}) {
    run = testing::runNodrel({"statusline", "--cwd", spelling}, "");
    EXPECT_EQ(run.out,
              "\u25cf Nodrel \u00b7 harbor \u00b7 " + std::to_string(live) + " memories\n");
  }
}

// A project's history written through the server as an assistant writes it: notes, a decision,
// a fact said again on another day, and a correction that replaces one of the notes. The next
// session is shown the correction and the decision, never the replaced note, and not for the
// words of its directory.
TEST(ContextCommand, ACorrectionReplacesTheNoteItCorrects) {
  testing::TempHome home;
  home.openDatabase();
  const std::string project = "/home/dev/code/api";
  const std::string oldNote =
      "We use winston for logging in the API server; log lines go through src/lib/logger.ts.";
  const std::string correction =
      "We moved from winston to pino for logging; use pino's child loggers in src/lib/logger.ts, "
      "not winston.";
  const std::string decision = "Decided to keep the REST endpoints versioned under /v2 until Q3.";
  std::vector<std::pair<std::string, nlohmann::json>> calls = {
      {"nodrel_remember", {{"project_path", project}, {"content", oldNote}}},
      {"nodrel_save_context",
       {{"project_path", project}, {"content", decision}, {"context_type", "decision"}}},
  };
  // Passing notes whose words are the directory's: a ranking by the path would show them first.
  for (int i = 0; i < 24; ++i) {
    calls.push_back({"nodrel_remember",
                     {{"project_path", project},
                      {"content", "Home dev code api note " + std::to_string(i) +
                                      ": looked at the api code under home dev."}}});
  }
  // Written after the old note, so it is the correction that replaces it, not the other way round.
  calls.push_back({"nodrel_save_correction", {{"project_path", project}, {"content", correction}}});
  calls.push_back({"nodrel_get_context", {{"project_path", project}}});
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    lines.push_back(testing::toolCall(static_cast<int>(i) + 1, calls[i].first, calls[i].second));
  }
  const auto served = testing::runServer(lines);
  ASSERT_EQ(served.responses.size(), calls.size()) << ::testing::PrintToString(served.errLines);
  const auto got = testing::toolResult(served.responses.back());
  std::vector<std::string> shown;
  for (const auto& memory : got["memories"]) shown.push_back(memory["body"].get<std::string>());
  // 27 memories are written (1 old note + 1 decision + 24 notes + 1 correction), but get_context
  // returns 15. The correction comes first, the decision second, and the replaced note is absent.
  ASSERT_EQ(shown.size(), 15u) << got;
  EXPECT_EQ(shown[0], correction) << got;
  EXPECT_EQ(shown[1], decision) << got;
  EXPECT_EQ(std::count(shown.begin(), shown.end(), oldNote), 0) << got;

  auto run = context({"--cwd", project});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto block = run.out.find("## Full context (top matches)\n");
  ASSERT_NE(block, std::string::npos) << run.out;
  // The block must start with the correction and then the decision, each with its type tag and its
  // "(project: ...)" suffix. A position of 0 in the substring proves nothing comes between the
  // heading and them.
  EXPECT_EQ(
      run.out.substr(block).find("## Full context (top matches)\n- **[correction]** " + correction +
                                 " (project: " + project + ")\n- **[decision]** " + decision),
      0u)
      << run.out;
  EXPECT_EQ(run.out.find("We use winston"), std::string::npos) << run.out;
  // Left out of the block, the note still counts among what is stored.
  EXPECT_NE(run.out.find("Loaded: 27 memories"), std::string::npos) << run.out;
}

// openDatabase is never called, so no store exists. --verbose and an unparsable --limit must then
// change nothing: the output is the bare header and stderr stays empty.
TEST(ContextCommand, WithoutDatabasePrintsOnlyTheHeaderAndCreatesNothing) {
  testing::TempHome home;
  for (const auto& [cwd, name] : std::vector<std::pair<std::string, std::string>>{
           {"/work/alpha", "alpha"}, {"/work/alpha/", "alpha"}, {"/", "/"}, {"rel", "rel"}}) {
    SCOPED_TRACE(cwd);
    auto run = context({"--verbose", "--cwd", cwd, "--limit", "abc"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, headerWithoutStore(name));
  }
  // Reading context must not create the data directory when there is none.
  EXPECT_FALSE(std::filesystem::exists(home.dataDirectory()));
}

TEST(ContextCommand, MissingCwdFails) {
  testing::TempHome home;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--cwd"}, {"--limit", "--cwd", "/p"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto run = context(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "nodrel context: --cwd PATH is required\n");
  }
  // "--cwd --limit" takes the option's name as the directory.
  auto run = context({"--cwd", "--limit"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, headerWithoutStore("--limit"));
}

// The installed hook passes "$CLAUDE_PROJECT_DIR", empty on hosts that do not set it: the
// SessionStart payload's cwd names the project, else the working directory does.
TEST(ContextCommand, AnEmptyCwdIsTakenFromThePayloadThenTheWorkingDirectory) {
  testing::TempHome home;
  // A SessionStart payload like the one a host sends on standard input. Only its "cwd" field
  // matters here.
  const std::string payload =
      R"({"session_id":"S1","transcript_path":"/t","cwd":"/work/alpha","hook_event_name":"SessionStart","source":"startup"})";
  // An empty --cwd makes the command read the payload, so the project becomes "alpha".
  auto run = testing::runNodrel({"context", "--cwd", ""}, payload);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, headerWithoutStore("alpha"));
  // With empty input, text that is not JSON, or an empty "cwd" in the payload, the project is
  // named after the last component of the process's working directory.
  for (const std::string& input :
       {std::string(""), std::string("not json"), std::string(R"({"cwd":""})")}) {
    SCOPED_TRACE(input);
    run = testing::runNodrel({"context", "--cwd", ""}, input);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, headerWithoutStore(std::filesystem::current_path().filename().string()));
  }
}

TEST(ContextCommand, LimitParsing) {
  testing::TempHome home;
  // Three memories are stored, so a count of 3 means the limit fell back to a default that shows
  // all of them, and 1 or 2 means the limit was applied.
  const std::string cwd = "/srv/alpha";
  {
    auto db = home.openDatabase();
    for (int i = 0; i < 3; ++i) remember(db, "srv alpha fact number " + std::to_string(i), cwd);
  }
  struct Case {
    std::vector<std::string> limit;
    std::size_t shown;
  };
  // Read from the expectations: 0 and negative values are raised to 1; a missing, empty,
  // non-numeric, "+-2" or "2x" value falls back to the default; the last of two --limit options
  // wins; "+2" parses as 2; the largest int64 shows all 3; the smallest gives 1; and a value
  // beyond int64 falls back to the default.
  const Case cases[] = {
      {{"--limit", "0"}, 1},
      {{"--limit", "-3"}, 1},
      {{"--limit", "abc"}, 3},
      {{"--limit", ""}, 3},
      {{"--limit"}, 3},
      {{"--limit", "1", "--limit", "2"}, 2},
      {{"--limit", "+2"}, 2},
      {{"--limit", "+-2"}, 3},
      {{"--limit", "2x"}, 3},
      {{"--limit", "9223372036854775807"}, 3},
      {{"--limit", "-9223372036854775808"}, 1},
      {{"--limit", "99999999999999999999"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.limit));
    std::vector<std::string> args = {"--cwd", cwd};
    args.insert(args.end(), c.limit.begin(), c.limit.end());
    auto run = context(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // Counts only the top-tier marker, which holds all three memories when the limit allows.
    EXPECT_EQ(countPrefixed(testing::splitLines(run.out), "- **[fact]** srv alpha fact"), c.shown);
  }
}

TEST(ContextCommand, ResolvesAncestorProjectAndCountsWithoutWriting) {
  testing::TempHome home;
  // The directory is below the registered /srv/alpha, so the project must be resolved through its
  // ancestor.
  const std::string cwd = "/srv/alpha/sub/dir";
  {
    auto db = home.openDatabase();
    // Expected tallies for alpha: corrections C1 and C2 give 2. Standing instructions S1 (active,
    // alpha) and S2 (global) give 2, while S3 is inactive and S4 belongs to beta. The raw SQL
    // registers four projects with no memories of their own.
    db.exec(R"sql(
      INSERT INTO projects (id, name, path, last_active_at) VALUES
        ('P1', 'alpha', '/srv/alpha', '2026-01-02T00:00:00.000+0000'),
        ('P2', 'quiet', '/srv/quiet', '2026-01-03T00:00:00.000+0000'),
        ('P3', 'beta', '/srv/beta', NULL),
        ('P4', 'gamma', '/srv/gamma', '2026-01-01T00:00:00.000+0000');
      INSERT INTO corrections (id, project_id, content) VALUES ('C1', 'P1', 'x'), ('C2', 'P1', 'y'),
        ('C3', 'P2', 'z');
      INSERT INTO standing_instructions (id, content, scope_type, project_id, active) VALUES
        ('S1', 'a', 'project', 'P1', 1), ('S2', 'b', 'global', NULL, 1),
        ('S3', 'c', 'project', 'P1', 0), ('S4', 'd', 'project', 'P3', 1);
    )sql");
    // Removes quiet's only correction before the run.
    db.exec("DELETE FROM corrections WHERE id = 'C3'");
    // Two memories sit under the exact subdirectory path and one under /srv/alpha. The header
    // counts 2 and the "Other projects" list shows alpha with 1, so the two counts are taken by
    // different paths.
    remember(db, "sub dir memory one", cwd);
    remember(db, "sub dir memory two", cwd);
    remember(db, "gamma memory", "/srv/gamma");
    remember(db, "alpha root memory", "/srv/alpha");
  }
  // Snapshot of access counters and times, compared after the run to show that reading context
  // records no access.
  const auto before =
      home.openDatabase().query("SELECT id, access_count, last_accessed FROM memories ORDER BY id");

  auto run = context({"--cwd", cwd});
  ASSERT_EQ(run.status, 0) << run.err;
  // The expected list reads alpha, gamma, beta: ordered by last_active_at, with beta's NULL last.
  // quiet is absent even though it has the latest time.
  const std::string header =
      "# Nodrel session ready\n"
      "Project: alpha  (matched by cwd)\n"
      "Loaded: 2 memories \u00b7 2 corrections \u00b7 0 index nodes \u00b7 2 standing "
      "instructions\n" +
      std::string(kToolsLine) +
      "\nOther projects Nodrel knows about:\n"
      "- alpha (1 memories) \u2014 /srv/alpha\n"
      "- gamma (1 memories) \u2014 /srv/gamma\n"
      "- beta (0 memories) \u2014 /srv/beta\n"
      "Say \"switch to <name>\" and Claude will call nodrel_get_context for that project.\n\n";
  EXPECT_EQ(run.out.substr(0, header.size()), header);
  EXPECT_NE(run.out.find("\n# Nodrel context for alpha\n\n## Full context (top matches)\n"),
            std::string::npos);
  EXPECT_NE(run.out.find("- **[fact]** sub dir memory one (project: " + cwd + ")\n"),
            std::string::npos);

  auto db = home.openDatabase();
  // Unchanged counters and an empty ml_signals table show the session start wrote nothing.
  EXPECT_EQ(db.query("SELECT id, access_count, last_accessed FROM memories ORDER BY id"), before);
  EXPECT_EQ(db::integerOf(*db.scalar("SELECT COUNT(*) FROM ml_signals")), 0);

  // Unregistered: only global instructions, no corrections.
  auto unregistered = context({"--cwd", "/elsewhere/x"});
  ASSERT_EQ(unregistered.status, 0);
  EXPECT_NE(unregistered.out.find(
                "Project: x  (no registry entry \u2014 nodrel hasn't seen this path before)\n"),
            std::string::npos);
  EXPECT_NE(unregistered.out.find(
                "Loaded: 0 memories \u00b7 0 corrections \u00b7 0 index nodes \u00b7 1 standing"),
            std::string::npos);
}

// What a body looks like in each tier: whole up to 400 characters, its first sentence, or its
// first five words.
// The hooks store memories without registering the project: a path with memories of its own is
// not one nodrel has never seen.
TEST(ContextCommand, AnUnregisteredPathWithMemoriesSaysSo) {
  testing::TempHome home;
  {
    auto db = home.openDatabase();
    // Memories are written without a projects row, as the hooks store them.
    remember(db, "captured by the session end hook", "/work/hooked");
    remember(db, "captured by the stop hook", "/work/hooked");
    remember(db, "one for another path", "/work/single");
  }
  struct Case {
    std::string cwd;
    std::string want;
  };
  // Two stored memories give the plural "2 memories", one gives the singular "1 memory", and none
  // falls back to the never-seen wording.
  const Case cases[] = {
      {"/work/hooked",
       "Project: hooked  (no registry entry \u2014 2 memories stored for this path)\n"},
      {"/work/single",
       "Project: single  (no registry entry \u2014 1 memory stored for this path)\n"},
      {"/work/new",
       "Project: new  (no registry entry \u2014 nodrel hasn't seen this path before)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd);
    auto run = context({"--cwd", c.cwd});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.want), std::string::npos) << run.out;
  }
}

TEST(ContextCommand, SplitsRecalledMemoriesIntoThreeTiers) {
  testing::TempHome home;
  const std::string cwd = "/srv/alpha";
  std::map<std::string, std::string> bodies;  // by the tag that starts it
  {
    auto db = home.openDatabase();
    for (int i = 0; i < 16; ++i) {
      // Zero-padding makes every tag exactly three characters (m00 to m15), which the substr of
      // length 3 below relies on.
      const std::string tag = "m" + std::string(i < 10 ? "0" : "") + std::to_string(i);
      std::string body = tag + " srv alpha \u00e9t\u00e9 note! ";
      // The body is padded with 'x' up to 400 graphemes for even i and 401 for odd i, so half the
      // bodies fit the 400-grapheme tier whole and half must be cut. graphemeCount counts each "é"
      // once, whatever its byte length.
      body += std::string((i % 2 ? 401 : 400) - platform::graphemeCount(body), 'x');
      bodies[tag] = body;
      remember(db, body, cwd);
    }
  }
  auto run = context({"--cwd", cwd, "--limit", "16"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = testing::splitLines(run.out);
  const auto at = [&](std::string_view heading) {
    return std::find(lines.begin(), lines.end(), heading) - lines.begin();
  };
  const auto full = at("## Full context (top matches)");
  const auto related = at("## Related context");
  const auto also = at("## Also known");
  ASSERT_LT(also, static_cast<long>(lines.size()));
  // With --limit 16, the first tier holds 5 memories and the second 10, leaving 1 for "Also
  // known". 7 is the heading, 5 entries and the blank line; 12 is the heading, 10 entries and the
  // blank line.
  EXPECT_EQ(related - full, 7);  // heading, 5 lines, empty line
  EXPECT_EQ(also - related, 12);
  const std::string suffix = " (project: " + cwd + ")";
  for (auto i = full + 1; i < static_cast<long>(lines.size()) && !lines[i].empty(); ++i) {
    SCOPED_TRACE(lines[i]);
    // The first tier writes "]** " after the type and the others write "] ", so the tag begins 4
    // or 2 characters after the ']'.
    const std::string tag = lines[i].substr(lines[i].find(']') + (i < related ? 4 : 2), 3);
    const std::string& body = bodies.at(tag);
    if (i < related) {
      // A body of 401 graphemes is cut to its first 397 plus "...", which keeps the line's body at
      // 400. A body of exactly 400 is shown whole.
      const bool whole = platform::graphemeCount(body) <= 400;
      EXPECT_EQ(
          lines[i],
          "- **[fact]** " + (whole ? body : platform::graphemePrefix(body, 397) + "...") + suffix);
    } else if (i < also) {
      // The second tier shows the first sentence only, which ends at "note!".
      EXPECT_EQ(lines[i], "- [fact] " + tag + " srv alpha \u00e9t\u00e9 note!" + suffix);
    } else {
      // The third tier shows the first five words, "mNN srv alpha été note!", then "...".
      EXPECT_EQ(lines[i], "- [fact] " + tag + " srv alpha \u00e9t\u00e9 note!..." + suffix);
    }
  }
}

TEST(ContextCommand, ShowsNoMemoryOfAnotherProject) {
  testing::TempHome home;
  const std::string cwd = "/home/dana/work/checkout";
  // The other directory shares the "checkout" prefix but is a sibling, not a child. A match on
  // string prefix alone would pull in its "Admin work" memories.
  const std::string other = "/home/dana/work/checkout-admin";
  {
    auto db = home.openDatabase();
    const char* const notes[] = {
        "The checkout page retries the card payment once before showing the error.",
        "Checkout totals are rounded with the shared money formatter.",
        "Decided with Lena Fischer that checkout keeps the cart for seven days."};
    for (const char* note : notes) {
      remember(db, note, cwd);
      remember(db, std::string("Admin work: ") + note, other);
    }
  }
  auto run = context({"--cwd", cwd});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = testing::splitLines(run.out);
  // Exactly the project's own three notes are shown, and neither the other project's text nor its
  // path appears.
  EXPECT_EQ(countPrefixed(lines, "- **[fact]** "), 3u) << run.out;
  EXPECT_EQ(run.out.find("Admin work"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("(project: " + other + ")"), std::string::npos) << run.out;
}

TEST(ContextCommand, PrintsTheMemoryIndexCheapestFirst) {
  testing::TempHome home;
  {
    auto db = home.openDatabase();
    // Both memories belong to an unrelated path, and the run below uses /srv/none. The index is
    // printed whatever project is resolved.
    remember(db, std::string(120, 'b'), "/elsewhere");
    remember(db, "short root", "/elsewhere");
    const std::string longID = store::memoryContentHash(std::string(120, 'b'));
    const std::string shortID = store::memoryContentHash("short root");
    db.run("UPDATE memories SET tags = 'arch,db' WHERE id = ?", {db::text(longID)});
    // A deleted memory stays out of the index.
    remember(db, "deleted root", "/elsewhere");
    const std::string deletedID = store::memoryContentHash("deleted root");
    db.run("UPDATE memories SET deleted_at = '2026-01-01T00:00:00.000+0000' WHERE id = ?",
           {db::text(deletedID)});
    // Of five index rows, only two are shown. 'gone' has no memory, deletedID's memory is deleted,
    // and the shortID+"x" row has 0 as its last value. The two shown give 2 nodes and 7 + 40 = 47
    // tokens, ordered ~7t before ~40t.
    db.run(
        "INSERT INTO memory_index VALUES (?, 0, 40, 1), (?, 1, 7, 1), ('gone', 0, 1, 1), "
        "(?, 2, 3, 0), (?, 0, 2, 1)",
        {db::text(longID), db::text(shortID), db::text(shortID + "x"), db::text(deletedID)});
  }
  auto run = context({"--cwd", "/srv/none"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string longID = store::memoryContentHash(std::string(120, 'b'));
  const std::string shortID = store::memoryContentHash("short root");
  const std::string index =
      "## Memory index (call nodrel_expand_node to load subtree)\n\n"
      "_2 top-level nodes \u00b7 ~47 tokens if all expanded_\n\n"
      "- `" +
      shortID +
      "` (~7t): short root\n"
      "- `" +
      longID + "` (~40t) [arch,db]: " + std::string(100, 'b') + "\n\n";
  ASSERT_GE(run.out.size(), index.size());
  // The index must be the very end of the output, ending with a blank line.
  EXPECT_EQ(run.out.substr(run.out.size() - index.size()), index);
  EXPECT_NE(run.out.find(" \u00b7 2 index nodes \u00b7 "), std::string::npos);
}

TEST(ContextCommand, OddRowsDoNotStopTheSessionStart) {
  testing::TempHome home;
  const std::string cwd = "/srv/alpha";
  {
    auto db = home.openDatabase();
    remember(db, "plain srv alpha memory", cwd);
    // A row the normal write path would not produce: a body with raw bytes, a created_at that is
    // not a timestamp, and a NULL last_accessed.
    db.run(
        "INSERT INTO memories (id, tier, body, project, type, created_at, last_accessed) "
        "VALUES ('odd', 'episodic', ?, ?, 'fact', 'yesterday', NULL)",
        {db::text("srv alpha \xff\xfe broken. bytes"), db::text(cwd)});
    // Text in the index row's numeric columns. The expected "~0 tokens" shows the text is read as
    // 0, not treated as an error.
    db.exec("INSERT INTO memory_index VALUES ('odd', 'deep', 'many', 1)");
    // A registered project with a NULL name, which the "Other projects" list must get past.
    db.exec("INSERT INTO projects (id, name, path) VALUES ('X', NULL, '/srv/noname')");
  }
  // The largest int64 limit is also passed, so the run must cope with a huge limit as well as the
  // odd rows.
  auto run = context({"--cwd", cwd, "--limit", "9223372036854775807"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("# Nodrel session ready\n", 0), 0u);
  EXPECT_NE(run.out.find("- **[fact]** plain srv alpha memory"), std::string::npos);
  EXPECT_NE(run.out.find("_1 top-level nodes \u00b7 ~0 tokens if all expanded_"),
            std::string::npos);
}

}  // namespace
}  // namespace nodrel

namespace nodrel {
namespace {

// A long exchange captured by the Stop hook: its preview at the next session start holds the
// answer the turn ended on, after a bounded question, not the narration before the tool calls.
TEST(ContextCommand, APreviewedExchangeShowsItsFinalAnswer) {
  testing::TempHome home;
  // The transcript lives inside the temporary home, so the Stop hook's checkpoint reads a file the
  // test wrote.
  const std::filesystem::path transcript = home.path() / "session.jsonl";
  // A question longer than 197 graphemes, so its preview must be cut.
  const std::string question =
      "No, the deployer must not restart every service on each release: it takes the whole "
      "site down for a minute. Restart only the services whose unit files or binaries changed, "
      "and keep the order api, worker, web, because the web tier reads the api's schema version "
      "on start and refuses to serve when they disagree; the worker must drain its queue first.";
  const nlohmann::json toolUse =
      nlohmann::json::array({{{"type", "tool_use"}, {"id", "t1"}, {"name", "Read"}}});
  const nlohmann::json toolResult = nlohmann::json::array(
      {{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", "restart_all()"}}});
  const std::string final =
      "You're right. The deployer now restarts only what changed: it diffs the unit files and "
      "binaries against the previous release and restarts api, worker, web in that order.";
  std::string lines = testing::transcriptLine("user", question);
  // Three rounds of narration, each followed by a tool call and its result, before the final
  // answer. The narration must not stand in for the answer.
  for (const std::string& narration :
       {std::string("Let me look at how the deployer restarts services."),
        std::string("I'll read deploy/restart.py and the unit files next."),
        std::string("Now let me check the order the services start in.")}) {
    lines += testing::transcriptLine(
        "assistant", nlohmann::json::array({{{"type", "text"}, {"text", narration}}}));
    lines +=
        testing::transcriptLine("assistant", toolUse) + testing::transcriptLine("user", toolResult);
  }
  lines += testing::transcriptLine("assistant", final);
  std::ofstream(transcript) << lines;
  const nlohmann::json stop = {
      {"session_id", "S1"}, {"transcript_path", transcript.string()}, {"cwd", "/work/deployer"}};
  // "checkpoint" reads the Stop payload and its transcript and stores the exchange as an
  // observation memory under /work/deployer.
  ASSERT_EQ(testing::runNodrel({"checkpoint"}, stop.dump()).status, 0);

  auto run = context({"--cwd", "/work/deployer"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::size_t at = run.out.find("- **[observation]** Q: ");
  ASSERT_NE(at, std::string::npos) << run.out;
  const std::size_t end = run.out.find(" (project: /work/deployer)", at);
  ASSERT_NE(end, std::string::npos) << run.out;
  // 20 skips "- **[observation]** ": 2 + 17 + 1 characters.
  const std::string preview = run.out.substr(at + 20, end - at - 20);
  EXPECT_LE(platform::graphemeCount(preview), 400u);
  // The question is cut to 197 graphemes plus "...", which gives 200, followed by a blank line and
  // "A: … " before the answer text.
  const std::string lead = "Q: " + platform::graphemePrefix(question, 197) + "...\n\nA: \u2026 ";
  EXPECT_EQ(preview.substr(0, lead.size()), lead);
  const std::string answer = preview.substr(lead.size());
  // The answer must be a prefix of the final message, either whole or cut with "..." to keep the
  // preview within 400 graphemes.
  EXPECT_TRUE(final.starts_with(answer) ||
              final.starts_with(answer.substr(0, answer.size() - std::string("...").size())))
      << answer;
  // Checks that the text kept is from the final answer, not from the narration before the tool
  // calls.
  EXPECT_NE(answer.find("restarts only what changed"), std::string::npos) << answer;
}

}  // namespace
}  // namespace nodrel
