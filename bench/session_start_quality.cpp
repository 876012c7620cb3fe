// What a new session is shown, judged on a coding store written as two months of use write it:
// five projects, each with routine captured exchanges and /remember notes, decisions saved as
// session context, facts said again on several days, standing instructions, and notes that a
// later correction replaced. The key memories are the ones a user would want in front of the
// next session, known from how the data was made (every decision, every correction, every fact
// said on two days or more), not from any ranking rule; the replaced notes are the ones that must
// not be shown as current. The real `nodrel context --cwd` and NodrelMCP's nodrel_get_context are
// run on each project, and the shares are printed:
//   key share in the block's top 20, key share in get_context's memories (goal >= 0.7 each),
//   replaced notes shown as current (goal 0).
// NODREL_SESSION_START_BEFORE=<build dir> also runs that build's programs on the same store
// without the contradiction links (which that build did not make), for a before/after table.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/store_builder.h"
#include "db/connection.h"
#include "platform/time.h"
#include "store/write_path.h"

// Declared so posix_spawn can hand each spawned program the current environment, including the
// HOME that main sets just before each evaluation.
extern char** environ;

namespace {

using namespace nodrel;
namespace fs = std::filesystem;
using nlohmann::json;

// Everything one project contributes to the store: files and topics fill the routine templates,
// decisions are written once each, facts are written on two or three days, replaced pairs give an
// early note and its later correction, and instruction becomes the project's standing instruction.
struct ProjectSpec {
  std::string path;
  std::vector<std::string> files;
  std::vector<std::string> topics;
  std::vector<std::string> decisions;
  std::vector<std::string> facts;  // each said again on later days
  // A note written early in the sixty days and the correction that supersedes it thirty or more
  // days later; the note is what must not be shown as current, the correction is a key memory.
  struct Replaced {
    std::string note;
    std::string correction;
  };
  std::vector<Replaced> replaced;
  std::string instruction;
};

// Built on first call and returned by reference; buildStore and evaluate index it by position, so
// each project's place in this list is the offset pi that moves its history days.
const std::vector<ProjectSpec>& projects() {
  static const std::vector<ProjectSpec> specs = {
      {"/home/dev/code/api",
       {"src/routes/orders.ts", "src/lib/logger.ts", "src/db/pool.ts", "src/auth/session.ts",
        "src/routes/users.ts", "test/orders.test.ts"},
       {"the order totals", "the session cookie", "the rate limiter", "pagination",
        "the webhook retry", "the users endpoint", "the connection pool", "the request id"},
       {"Decided to keep the REST endpoints versioned under /v2 until the mobile app stops "
        "calling /v1.",
        "We decided against GraphQL for now: the partner integrations all speak REST and the "
        "team has no time to run two APIs."},
       {"The API reads its configuration only from environment variables; there is no config "
        "file in production.",
        "Order totals are stored in cents as integers, never as floats.",
        "Staging uses the same Postgres major version as production, 15."},
       {{"We use winston for logging in the API server; log lines go through "
         "src/lib/logger.ts.",
         "We moved from winston to pino for logging; use pino's child loggers in "
         "src/lib/logger.ts, not winston."},
        {"The project uses npm; run npm install and npm run build before the tests.",
         "No, we don't use npm anymore: the project moved to pnpm. Use pnpm install and pnpm "
         "build."}},
       "Always run the order tests before pushing changes to src/routes."},
      {"/home/dev/code/mobile",
       {"app/screens/Checkout.tsx", "app/store/cart.ts", "app/api/client.ts",
        "app/navigation/index.tsx", "ios/Podfile", "android/app/build.gradle"},
       {"the checkout screen", "the cart badge", "push notifications", "the login flow",
        "deep links", "the splash screen", "offline mode", "the image cache"},
       {"Decided to use Expo's managed workflow only for the prototype; the app itself stays on "
        "the bare React Native workflow.",
        "We decided to ship Android and iOS on the same day, never one platform ahead."},
       {"The app talks to the API only through app/api/client.ts; screens never call fetch "
        "directly.",
        "Release builds are signed on the CI machine, never on a laptop.",
        "The cart is kept in Zustand, not in React context."},
       {{"The mobile app targets iOS 15 and above.",
         "The minimum iOS version is now 16, not 15; we dropped iOS 15 support."},
        {"API errors are reported to Sentry with the request id attached.",
         "Stop sending app errors to Sentry, we cancelled it; errors go to Bugsnag now with the "
         "request id."}},
       "Test every navigation change on a small Android phone."},
      {"/home/dev/code/infra",
       {"terraform/main.tf", "terraform/modules/vpc/main.tf", "k8s/api/deployment.yaml",
        ".github/workflows/deploy.yml", "terraform/modules/rds/main.tf", "k8s/ingress.yaml"},
       {"the VPC peering", "the ingress certificates", "the node pool", "the RDS snapshot",
        "the deploy workflow", "the DNS records", "the autoscaler", "the secrets rotation"},
       {"Decided to keep one Terraform state per environment instead of workspaces.",
        "We decided to run the database outside Kubernetes, on RDS, for backups we do not have "
        "to operate."},
       {"Terraform applies to production only from the deploy workflow, never from a laptop.",
        "Every Kubernetes deployment sets CPU and memory requests and limits.",
        "The production cluster runs in eu-west-1 only."},
       {{"Deploys go out through the Jenkins pipeline on every merge to main.",
         "Correction: deploys no longer go through Jenkins; GitHub Actions deploys on every "
         "merge to main."},
        {"Secrets are kept in a sealed-secrets file in the k8s folder.",
         "We no longer keep secrets in sealed-secrets files; secrets live in AWS Secrets "
         "Manager and the external-secrets operator syncs them."}},
       "Never apply Terraform changes on Fridays."},
      {"/home/dev/code/web",
       {"pages/index.tsx", "components/Header.tsx", "lib/fetcher.ts", "styles/globals.css",
        "pages/pricing.tsx", "next.config.js"},
       {"the pricing page", "the header menu", "server-side rendering", "the image loader",
        "the sitemap", "dark mode", "the cookie banner", "the search box"},
       {"Decided to render the pricing page statically and rebuild it when prices change.",
        "We decided to drop IE11 support entirely; no polyfills for it."},
       {"All dates on the site are formatted with the visitor's locale.",
        "The marketing pages never load third-party scripts before the cookie banner is "
        "accepted.",
        "Images go through the Next.js image component, never plain img tags."},
       {{"Use moment.js for date formatting in the web app.",
         "Don't use moment.js for dates, it was removed; use date-fns format() instead."},
        {"Styles are written in styled-components.",
         "We switched from styled-components to Tailwind CSS; write new styles as Tailwind "
         "classes, not styled-components."}},
       "Keep every page's Lighthouse performance score above 90."},
      {"/home/dev/code/data",
       {"pipelines/ingest.py", "pipelines/features.py", "dags/daily.py", "tests/test_ingest.py",
        "notebooks/explore.ipynb", "pyproject.toml"},
       {"the daily DAG", "the feature table", "the ingest job", "duplicate events",
        "the schema check", "late-arriving data", "the backfill", "the partition keys"},
       {"Decided to partition the events table by event date, not by ingestion date.",
        "We decided to keep raw events for 400 days and aggregates forever."},
       {"The pipelines run on Python 3.11; nothing may depend on 3.12 features yet.",
        "Every DAG task must be idempotent so a rerun never duplicates rows.",
        "Timestamps are stored in UTC everywhere in the warehouse."},
       {{"Dependencies are managed with pip and requirements.txt.",
         "We stopped using pip and requirements.txt; dependencies are managed with Poetry in "
         "pyproject.toml now."},
        {"Integration tests run against a local Postgres 13 started with docker compose.",
         "Integration tests now use Postgres 16 via testcontainers, not docker compose."}},
       "Run the schema check before every backfill."},
  };
  return specs;
}

// Routine question templates; each captured exchange picks one question and, independently, one
// answer from kAnswers, both filled with the same file and topic.
const std::vector<std::string> kQuestions = {
    "why does {file} fail when {topic} is empty?",
    "can you look at {topic} in {file}? something is off",
    "add a test for {topic}",
    "the build broke after the change to {file}, what happened?",
    "refactor {topic} so {file} stays small",
    "what does {file} do with {topic}?",
    "there's a bug in {topic}, users see the old value",
    "rename the helpers around {topic} in {file}",
};
const std::vector<std::string> kAnswers = {
    "The code in {file} read {topic} before it was set; I moved the read after the setup and "
    "added a guard.",
    "{topic} was computed twice; {file} now computes it once and passes it down.",
    "I added a test that covers {topic} with an empty input and one with a large one; both pass.",
    "The change to {file} removed an import that {topic} needed. I restored it and the build is "
    "green again.",
    "Split {topic} into two functions in {file}; behaviour is unchanged and the tests pass.",
    "{file} caches {topic} for five minutes, which explains the stale value.",
    "Fixed: {topic} now invalidates its cache when the record changes, in {file}.",
};
// Flagged like the facts but never counted as key, so these routine notes compete with the key
// memories for the same places.
const std::vector<std::string> kRememberNotes = {
    "Remember: {topic} in {file} depends on the order of the middleware.",
    "Note to self: {file} has a TODO about {topic} that we should not forget.",
    "{topic} behaves differently on staging; check {file} before blaming the code.",
    "The flaky test around {topic} lives in {file}.",
};

// Replaces every occurrence of each placeholder in turn, searching again from the start after each
// replacement, then capitalizes the result.
std::string fill(std::string text, const std::string& file, const std::string& topic) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{file}", file},
                                   std::pair<std::string, std::string>{"{topic}", topic}}) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
      text.replace(at, key.size(), value);
    }
  }
  // Templates may start with a topic such as "the rate limiter", so "{topic} was computed twice"
  // becomes "The rate limiter was computed twice"; only an ASCII lowercase first letter is
  // changed.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
  return text;
}

// Both lists hold exact bodies as written to the store; keys come per project as decisions, then
// facts, then corrections.
struct Truth {
  std::vector<std::string> keys;      // what the next session should be shown
  std::vector<std::string> replaced;  // what it must not be shown as current
};

// One timed write: the memory's times are those of its day, as if written then.
class Writer {
 public:
  explicit Writer(db::Connection& connection) : db_(connection) {}
  // The memory is first written at the current time by the real write path, then its stored times
  // are moved back to the instant it would have been written.
  void write(store::MemoryWrite write, platform::Instant at) {
    const auto stored = store::writeMemory(write, db_, state_);
    const std::string when = platform::sharedTimestampFormatter().format(at);
    // Only the first write that yields a given id sets created_at; if the write path hands back an
    // id this Writer already stamped, the creation time keeps its first day and only last_accessed
    // moves to the later day.
    if (fresh_.insert(stored.id).second) {
      db_.run("UPDATE memories SET created_at = ?, last_accessed = ? WHERE id = ?",
              {db::text(when), db::text(when), db::text(stored.id)});
    } else {
      db_.run("UPDATE memories SET last_accessed = ? WHERE id = ?",
              {db::text(when), db::text(stored.id)});
    }
  }

 private:
  db::Connection& db_;
  // Passed to every writeMemory call, so it carries across the whole build rather than starting
  // afresh per memory.
  store::WriteState state_;
  // Ids that have had their creation time stamped.
  std::set<std::string> fresh_;
};

// Routine capture at importance 5, against 9 for remembered notes and facts, so the key facts do
// not stand out by importance from the routine remember notes.
store::MemoryWrite captured(const std::string& body, const std::string& project) {
  return {.body = body, .project = project, .tags = "salience,auto_capture", .importance = 5};
}
store::MemoryWrite remembered(const std::string& body, const std::string& project) {
  return {.body = body, .project = project, .tags = "remember,flagged", .importance = 9};
}

// Sixty days ending now: each project has a session on most days, a handful of exchanges each;
// the key memories and the replaced notes fall on their own days among them.
Truth buildStore(const fs::path& database) {
  auto connection = bench::openStoreToBuild(database);
  // A fixed seed, so every run builds the same sessions, picks and bodies.
  std::mt19937 rng(34);
  Truth truth;
  Writer writer(connection);
  // Day 59 starts one day before now, so the latest write lands about fifteen hours ago and every
  // time lies in the past.
  const platform::Instant start = platform::now() - std::chrono::hours(24 * 60);
  // Nine hours plus minute after the start of the given day; for example day 3, minute 14 is 3
  // days, 9 hours and 14 minutes after start.
  auto dayAt = [&](int day, int minute) {
    return start + std::chrono::hours(24 * day) + std::chrono::minutes(9 * 60 + minute);
  };
  // All writes of the build happen inside one savepoint, committed after the last day.
  db::Savepoint all(connection, "bench_build");
  for (const auto& p : projects()) {
    // Registers the project so the programs can match a path to it; the id and name come from the
    // last path component, for example "id-api" and "api".
    connection.run(
        "INSERT INTO projects (id, name, path, created_at, last_active_at) VALUES (?, ?, ?, ?, ?)",
        {db::text("id-" + fs::path(p.path).filename().string()),
         db::text(fs::path(p.path).filename().string()), db::text(p.path),
         db::text(platform::currentTimestampText()), db::text(platform::currentTimestampText())});
    // The standing instruction is stored as active and project-scoped, keyed by the full path,
    // outside the memories table, so it never appears among the key memories.
    connection.run(
        "INSERT INTO standing_instructions (id, content, scope_type, project_id, source, active, "
        "created_at) VALUES (?, ?, 'project', ?, 'manual', 1, ?)",
        {db::text("si-" + p.path), db::text(p.instruction),
         db::text("id-" + fs::path(p.path).filename().string()),
         db::text(platform::currentTimestampText())});
  }
  for (int day = 0; day < 60; ++day) {
    for (std::size_t pi = 0; pi < projects().size(); ++pi) {
      const auto& p = projects()[pi];
      int minute = 0;
      // Most days have a session of routine work; the project's own history below has its days
      // whether or not.
      const int exchanges = rng() % 5 == 0 ? 0 : 3 + static_cast<int>(rng() % 8);
      for (int e = 0; e < exchanges; ++e) {
        const auto& file = p.files[rng() % p.files.size()];
        const auto& topic = p.topics[rng() % p.topics.size()];
        const std::string body = "Q: " + fill(kQuestions[rng() % kQuestions.size()], file, topic) +
                                 "\nA: " + fill(kAnswers[rng() % kAnswers.size()], file, topic);
        // Each exchange is seven minutes after the previous one, so the first lands at minute 7
        // and a ten-exchange session ends at minute 70.
        writer.write(captured(body, p.path), dayAt(day, minute += 7));
      }
      // On about one session day in three a routine remember note follows the exchanges.
      if (exchanges > 0 && rng() % 3 == 0) {
        const auto& file = p.files[rng() % p.files.size()];
        const auto& topic = p.topics[rng() % p.topics.size()];
        writer.write(
            remembered(fill(kRememberNotes[rng() % kRememberNotes.size()], file, topic), p.path),
            dayAt(day, minute += 5));
      }
      // On about one session day in six a session-context state note is saved; it has the same
      // tags prefix as decisions, but only decisions are key.
      if (exchanges > 0 && rng() % 6 == 0) {
        writer.write({.body = "Working on " + p.topics[rng() % p.topics.size()] + " in " +
                              p.files[rng() % p.files.size()] + "; next step is the tests.",
                      .project = p.path,
                      .type = store::MemoryType::State,
                      .tags = "session_context,state"},
                     dayAt(day, minute += 5));
      }
      // The project's own history, on days of its own.
      for (std::size_t d = 0; d < p.decisions.size(); ++d) {
        // Each decision is written once: project pi's first on day 5 + pi and second on day 25 +
        // pi, for example days 9 and 29 for the fifth project.
        if (day == static_cast<int>(5 + 20 * d + pi)) {
          writer.write({.body = p.decisions[d],
                        .project = p.path,
                        .type = store::MemoryType::Decision,
                        .tags = "session_context,decision"},
                       dayAt(day, minute += 3));
        }
      }
      for (std::size_t f = 0; f < p.facts.size(); ++f) {
        // Fact f of project pi first appears on day 2 + 9f + pi and again eleven days later; the
        // first fact is said a third time at first + 25, so for pi = 0 fact 0 falls on days 2, 13
        // and 27.
        const int first = static_cast<int>(2 + 9 * f + pi);
        if (day == first || day == first + 11 || (f == 0 && day == first + 25)) {
          writer.write(remembered(p.facts[f], p.path), dayAt(day, minute += 3));
        }
      }
      for (std::size_t r = 0; r < p.replaced.size(); ++r) {
        // The note of pair r is written on day 1 + 6r + pi and its correction 30 + 8r days later;
        // for pi = 0, pair 0 is noted on day 1 and corrected on day 31, pair 1 noted on day 7 and
        // corrected on day 45, and the latest, pi = 4 pair 1, is corrected on day 49.
        const int noted = static_cast<int>(1 + 6 * r + pi);
        // The replaced note takes minute 1 of its day rather than the running minute, so it comes
        // before that day's routine exchanges.
        if (day == noted) writer.write(remembered(p.replaced[r].note, p.path), dayAt(day, 1));
        if (day == noted + 30 + static_cast<int>(r) * 8) {
          writer.write({.body = p.replaced[r].correction,
                        .project = p.path,
                        .type = store::MemoryType::Correction,
                        .tags = "correction,manual"},
                       dayAt(day, minute += 3));
        }
      }
    }
  }
  all.commit();
  // Five projects of two decisions, three facts and two corrections give 35 keys and 10 replaced
  // notes.
  for (const auto& p : projects()) {
    for (const auto& d : p.decisions) truth.keys.push_back(d);
    for (const auto& f : p.facts) truth.keys.push_back(f);
    for (const auto& r : p.replaced) {
      truth.keys.push_back(r.correction);
      truth.replaced.push_back(r.note);
    }
  }
  return truth;
}

// Runs a program with input on its standard input and returns all of its standard output; standard
// error is discarded.
std::string runProgram(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The file actions run in order in the child: the pipe ends are duplicated onto descriptors 0
  // and 1, stderr is opened on /dev/null, and only then are the four original pipe descriptors
  // closed.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  // argv[0] is the program path itself; all must stay alive until posix_spawn returns, since argv
  // points into its strings.
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    std::abort();
  }
  // The parent closes the child's ends, so closing in[1] after writing gives the child end of
  // input and the read loop ends once the child closes its output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // All input is written before any output is read; a pipe, spawn or write failure aborts the
  // benchmark.
  if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) std::abort();
  ::close(in[1]);
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

// The texts of the block's memory lines, without their markup and project suffix.
std::vector<std::string> blockLines(const std::string& out) {
  // Parses the output of a context command into the bodies it shows, in order; an output without
  // the context header gives an empty list.
  std::vector<std::string> shown;
  const auto begin = out.find("\n# Nodrel context for ");
  if (begin == std::string::npos) return shown;
  std::size_t at = begin + 1;
  while (at < out.size()) {
    const auto end = out.find('\n', at);
    std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    // Only lines between the header and the memory index section count; index entries are not
    // memory lines.
    if (line.starts_with("## Memory index")) break;
    if (!line.starts_with("- ")) continue;
    // Two line forms are accepted, "- **[x]** body" and "- [x] body"; either prefix is cut through
    // its closing bracket, and bullets without one are skipped.
    if (line.starts_with("- **[")) {
      const auto close = line.find("]** ");
      if (close == std::string::npos) continue;
      line = line.substr(close + 4);
    } else {
      const auto close = line.find("] ");
      if (close == std::string::npos) continue;
      line = line.substr(close + 2);
    }
    // The last occurrence is cut, so "- [x] body (project: api)" becomes "body".
    if (const auto suffix = line.rfind(" (project: "); suffix != std::string::npos) {
      line.resize(suffix);
    }
    // A trailing ellipsis marks a shortened body; removing it leaves a prefix that shows can
    // match.
    if (line.ends_with("...")) line.resize(line.size() - 3);
    shown.push_back(line);
  }
  return shown;
}

// Prefix match, since block lines may be shortened bodies; empty lines are skipped because an
// empty string is a prefix of every body.
bool shows(const std::vector<std::string>& lines, const std::string& body) {
  for (const auto& line : lines) {
    if (!line.empty() && body.starts_with(line)) return true;
  }
  return false;
}

// Counts over all projects: key memories found in each channel, and replaced notes found there.
struct Figures {
  int keysInBlock = 0, keysInContext = 0, replacedInBlock = 0, replacedInContext = 0;
};

// Runs one build's server and command line against the store under the current HOME and counts
// what each shows per project.
Figures evaluate(const std::string& buildDir, const Truth& truth) {
  Figures figures;
  std::vector<std::string> calls;
  for (std::size_t i = 0; i < projects().size(); ++i) {
    // One tools/call request per project, with id i + 1 so each response maps back to its
    // project's index.
    calls.push_back(json{
        {"jsonrpc", "2.0"},
        {"id", static_cast<int>(i) + 1},
        {"method", "tools/call"},
        {"params",
         {{"name", "nodrel_get_context"}, {"arguments", {{"project_path", projects()[i].path}}}}}}
                        .dump());
  }
  std::string input;
  for (const auto& c : calls) input += c + "\n";
  // All requests go to one server process as newline-separated lines on its standard input.
  const std::string served = runProgram(buildDir + "/server/NodrelMCP", {}, input);
  std::vector<std::vector<std::string>> contextBodies(projects().size());
  std::size_t start = 0;
  // Responses are read line by line; a line that fails to parse yields a discarded value, which is
  // not an object and is skipped with error responses.
  for (std::size_t end; (end = served.find('\n', start)) != std::string::npos; start = end + 1) {
    const auto response = json::parse(served.substr(start, end - start), nullptr, false);
    if (!response.is_object() || !response.contains("result")) continue;
    const auto id = response["id"].get<int>() - 1;
    // The tool result is itself JSON text inside the first content item; its memories array holds
    // the full bodies, so context matching is exact rather than by prefix.
    const auto result =
        json::parse(response["result"]["content"][0]["text"].get<std::string>(), nullptr, false);
    for (const auto& m : result["memories"]) {
      contextBodies[id].push_back(m["body"].get<std::string>());
    }
  }
  for (std::size_t i = 0; i < projects().size(); ++i) {
    const auto& p = projects()[i];
    const auto lines =
        blockLines(runProgram(buildDir + "/cli/nodrel", {"context", "--cwd", p.path}, ""));
    // Only the first 20 lines of the block count, or all of them if there are fewer.
    std::vector<std::string> top20(lines.begin(),
                                   lines.begin() + std::min<std::size_t>(20, lines.size()));
    auto inContext = [&](const std::string& body) {
      return std::find(contextBodies[i].begin(), contextBodies[i].end(), body) !=
             contextBodies[i].end();
    };
    // The same key set buildStore records, limited to this project, so the totals can reach the 35
    // keys of truth.
    std::vector<std::string> mine;
    for (const auto& d : p.decisions) mine.push_back(d);
    for (const auto& f : p.facts) mine.push_back(f);
    for (const auto& r : p.replaced) mine.push_back(r.correction);
    for (const auto& key : mine) {
      // A bool adds 0 or 1.
      figures.keysInBlock += shows(top20, key);
      figures.keysInContext += inContext(key);
    }
    for (const auto& r : p.replaced) {
      figures.replacedInBlock += shows(top20, r.note);
      figures.replacedInContext += inContext(r.note);
    }
  }
  (void)truth;
  return figures;
}

// Prints one row under main's header: counts of keys found out of all keys, their shares, and raw
// counts of replaced notes shown.
void print(const std::string& name, const Figures& f, const Truth& truth) {
  const double keys = static_cast<double>(truth.keys.size());
  // Shares divide by the total of all keys, for example 28 of 35 prints 0.80.
  std::printf("%-8s %6d/%zu %6.2f %6d/%zu %6.2f %10d %10d\n", name.c_str(), f.keysInBlock,
              truth.keys.size(), f.keysInBlock / keys, f.keysInContext, truth.keys.size(),
              f.keysInContext / keys, f.replacedInBlock, f.replacedInContext);
}

}  // namespace

// Both homes take the data path under HOME, since the XDG variables are cleared first, and both
// builds read the same built store.
int main() {
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  // Under the build directory and wiped each run, so no store from an earlier run is read.
  const fs::path root = fs::path(NODREL_BINARY_DIR) / "bench-cache" / "session-start-quality";
  fs::remove_all(root);
  const fs::path afterHome = root / "after";
  const fs::path data = afterHome / ".local/share/Nodrel";
  fs::create_directories(data);
  // The store is built once, in the home of the current build.
  const Truth truth = buildStore(data / "nodrel.db");

  std::printf("%-8s %13s %13s %10s %10s\n", "build", "block_keys", "context_keys", "repl_block",
              "repl_ctx");
  // The earlier build's directory comes from the environment; without it only the after row is
  // printed.
  if (const char* before = std::getenv("NODREL_SESSION_START_BEFORE")) {
    const fs::path beforeHome = root / "before";
    fs::create_directories(beforeHome / ".local/share/Nodrel");
    // The before home gets a copy of the same store, so both rows judge identical memories.
    fs::copy_file(data / "nodrel.db", beforeHome / ".local/share/Nodrel/nodrel.db");
    {
      auto connection = db::Connection::open(beforeHome / ".local/share/Nodrel/nodrel.db");
      // Contradiction links are deleted from the copy only; the connection closes at the end of
      // this block, before the earlier build's programs open the file.
      connection.exec("DELETE FROM memory_links WHERE link_type = 'contradicts';");
    }
    ::setenv("HOME", beforeHome.c_str(), 1);
    // HOME is set before evaluating, so each spawned program inherits it through environ and opens
    // this copy.
    print("before", evaluate(before, truth), truth);
  }
  ::setenv("HOME", afterHome.c_str(), 1);
  // HOME is switched back to the after home, whose store keeps its contradiction links.
  print("after", evaluate(NODREL_BINARY_DIR, truth), truth);
  return 0;
}
