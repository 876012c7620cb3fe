/*
 * Tests how memories get linked to one another and how corrections mark older notes as
 * contradicted, against a temporary database. The `add` helper inserts rows straight into
 * `memories` and its full-text table, and a test then calls `createMemoryLinks`,
 * `linkContradictions` or `writeMemory`. `linksFrom` reads the resulting `memory_links` rows back,
 * grouped by link type and destination. The fixture's analysis cache and write state live for one
 * test, so later calls in a test see earlier ones. The cases cover link weights and caps,
 * candidate, window and per-memory bounds, repeated linking, error propagation, project-scoped
 * contradictions and FTS query building.
 */
#include "store/memory_links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <unordered_set>

#include "db/error.h"
#include "platform/tagger.h"
#include "platform/time.h"
#include "store/write_path.h"
#include "tests/support/temp_home.h"

namespace nodrel::store {
namespace {

using std::chrono::minutes;

// Formats now plus `offset` with the shared formatter, so every stored time parses with the same
// formatter `linksFrom` checks; a positive offset lies in the future.
std::string timestamp(minutes offset = minutes(0)) {
  return platform::sharedTimestampFormatter().format(platform::now() + offset);
}

// `age`: created this long ago (negative: in the future).
void add(db::Connection& db, const std::string& id, const std::string& body,
         const std::string& tier = "episodic", minutes age = minutes(0), bool deleted = false,
         const std::string& type = "observation",
         const std::optional<std::string>& project = std::nullopt) {
  // Creation and access times are both `timestamp(-age)`, so an age of 10 minutes stores now minus
  // 10 minutes. A deleted row gets the current time in `deleted_at`; a live one gets NULL.
  db.run(
      "INSERT INTO memories (id, tier, body, type, project, created_at, last_accessed, "
      "deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {db::text(id), db::text(tier), db::text(body), db::text(type), db::optionalText(project),
       db::text(timestamp(-age)), db::text(timestamp(-age)),
       deleted ? db::text(timestamp()) : db::Value(db::Null{})});
  // Runs after the `memories` insert because it copies that row's rowid, which keeps a full-text
  // hit mapped to its memory; tags stay NULL.
  db.run(
      "INSERT INTO memories_fts (rowid, body, tags) SELECT rowid, body, NULL FROM memories "
      "WHERE id = ?",
      {db::text(id)});
}

// link type -> destination -> weight, for the links from `src`
std::map<std::string, std::map<std::string, double>> linksFrom(db::Connection& db,
                                                               const std::string& src) {
  // A second row for the same type and destination would overwrite the first here, so row counts
  // are checked with `linkCount` instead.
  std::map<std::string, std::map<std::string, double>> out;
  for (const auto& row : db.query("SELECT link_type, dst_id, weight, created_at FROM memory_links "
                                  "WHERE src_id = ?",
                                  {db::text(src)})) {
    out[*db::textOf(row[0])][*db::textOf(row[1])] = *db::realOf(row[2]);
    // Every link must carry a creation time the shared formatter can parse.
    EXPECT_TRUE(platform::sharedTimestampFormatter().parse(*db::textOf(row[3])).has_value());
  }
  return out;
}

std::int64_t linkCount(db::Connection& db) {
  // Counts links of every type and direction.
  return *db::integerOf(*db.scalar("SELECT count(*) FROM memory_links"));
}

class MemoryLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in `SetUp` keeps the test body from running at all.
    if (!platform::taggerHasDictionary()) GTEST_SKIP() << "built without WordNet";
  }
  testing::TestDatabase t;
  // Shared by every `createMemoryLinks` call within one test, including across fresh databases.
  MemoryAnalysisCache analyses;
  WriteState writes;
  db::Connection& db() { return t.db(); }
};

// No temporal link may appear either, although "old" was written at the same moment. The ids come
// from body lengths (new0, new19, new14), so each is distinct.
TEST_F(MemoryLinks, BodyWithoutNounsOrNamesGetsNoLinkAtAll) {
  add(db(), "old", "Run it now, please.");
  for (const std::string body : {"", "Run it now, please.", "Is it ok? Yes."}) {
    SCOPED_TRACE(body);
    add(db(), "new" + std::to_string(body.size()), body);
    createMemoryLinks("new" + std::to_string(body.size()), body, db(), analyses);
  }
  EXPECT_EQ(linkCount(db()), 0);
}

// One shared phrase gives no link, two give 0.4 and three give 0.6000000000000001. That is the
// double sum 0.2 + 0.2 + 0.2, so the exact comparison fixes how weights are summed. One shared
// name gives an entity weight of 0.3.
TEST_F(MemoryLinks, SharedPhrasesAndNames) {
  struct Case {
    std::string other;
    std::map<std::string, double> want;  // link type -> weight; temporal is always there
  };
  const std::string body =
      "The memory store keeps the config file and the build cache near GitHub.";
  const Case cases[] = {
      {"The memory store is slow.", {}},  // one shared phrase is not enough
      {"Check the config file and the memory store.", {{"semantic", 0.4}}},
      {"The build cache, the config file and the memory store.",
       {{"semantic", 0.6000000000000001}}},
      {"We mirror to Github nightly.", {{"entity", 0.3}}},  // one name, in another case
      // a phrase broken over lines is the same phrase
      {"Check the config\nfile and the memory\r\n\tstore.", {{"semantic", 0.4}}},
      // text past ASCII is searched whole, wherever its first such letter stands
      {"Check the config file, f\u00fcr sp\u00e4ter, and the memory store.", {{"semantic", 0.4}}},
      // a name is a noun as well: github is a shared phrase too
      {"The config file and the memory store live on GitHub.",
       {{"semantic", 0.6000000000000001}, {"entity", 0.3}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.other);
    // A fresh database per case keeps earlier cases' links out. The analysis cache is kept
    // although "other" takes a different body in each case.
    testing::TestDatabase fresh;
    add(fresh.db(), "other", c.other);
    const std::string id = "new" + std::to_string(n++);
    add(fresh.db(), id, body);
    createMemoryLinks(id, body, fresh.db(), analyses);
    auto links = linksFrom(fresh.db(), id);
    // Both rows are written at the same moment, so each case expects a temporal link of weight 0.5
    // besides any others.
    EXPECT_EQ(links["temporal"], (std::map<std::string, double>{{"other", 0.5}}));
    links.erase("temporal");
    std::map<std::string, double> got;
    for (const auto& [type, targets] : links) {
      // `ASSERT_EQ` ends the test body on failure, before `targets.begin()` could be read from an
      // empty map.
      ASSERT_EQ(targets.size(), 1u);
      EXPECT_EQ(targets.begin()->first, "other");
      got[type] = targets.begin()->second;
    }
    EXPECT_EQ(got, c.want);
  }
}

// Six shared names (five people and Paris) at 0.3 each would sum to 1.8; the stored entity weight
// must be 1.0.
TEST_F(MemoryLinks, WeightsAreCappedAtOne) {
  const std::string body = "Alice, Bob, Carol, Dave and Erin met in Paris.";
  add(db(), "other", "Erin, Dave, Carol, Bob and Alice left Paris.");
  add(db(), "new", body);
  createMemoryLinks("new", body, db(), analyses);
  EXPECT_EQ(linksFrom(db(), "new")["entity"]["other"], 1.0);
}

// "deleted" sits in the semantic tier, so only its deletion excludes it. "cold" is excluded by its
// tier alone. Each link type must reach "live" and nothing else.
TEST_F(MemoryLinks, ColdAndDeletedMemoriesAreNeverTargets) {
  const std::string body = "The config file and the memory store live on GitHub.";
  add(db(), "cold", body + " Cold.", "cold");
  add(db(), "deleted", body + " Deleted.", "semantic", minutes(0), /*deleted=*/true);
  add(db(), "live", body + " Live.");
  add(db(), "new", body);
  createMemoryLinks("new", body, db(), analyses);
  auto links = linksFrom(db(), "new");
  for (const char* type : {"semantic", "entity", "temporal"}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(links[type].size(), 1u);
    EXPECT_TRUE(links[type].count("live"));
  }
}

TEST_F(MemoryLinks, OnlyTheNewest500AreCandidatesButTemporalLinksReachFurther) {
  const std::string body = "The config file and the memory store.";
  // The oldest candidate was written ten minutes ago; 500 newer ones carry a creation time two
  // hours ahead, outside the temporal window.
  add(db(), "oldest", body + " Oldest.", "episodic", minutes(10));
  // These rows are dated 120 to 619 minutes ahead, so they fill all 500 newest slots ahead of
  // "oldest". Their lunch bodies share no phrase with `body`.
  for (int i = 0; i < 500; ++i) {
    add(db(), "newer" + std::to_string(i), "Lunch " + std::to_string(i) + ".", "episodic",
        minutes(-120 - i));
  }
  add(db(), "new", body);
  createMemoryLinks("new", body, db(), analyses);
  auto links = linksFrom(db(), "new");
  // "oldest" shares two phrases but falls outside the newest 500, so no semantic link forms. It is
  // still 10 minutes away and gets the one temporal link.
  EXPECT_TRUE(links["semantic"].empty());
  EXPECT_EQ(links["temporal"], (std::map<std::string, double>{{"oldest", 0.5}}));
}

TEST_F(MemoryLinks, TemporalWindowIsOneHourEitherSide) {
  const std::string body = "The deployment pipeline.";
  // 61 minutes on either side is excluded and 30 minutes is included, so the bound lies between
  // them.
  add(db(), "hour-and-a-bit-ago", "Unrelated lunch menu.", "episodic", minutes(61));
  add(db(), "half-hour-ago", "Unrelated lunch menu.", "episodic", minutes(30));
  add(db(), "soon", "Unrelated lunch menu.", "episodic", minutes(-30));
  add(db(), "later", "Unrelated lunch menu.", "episodic", minutes(-61));
  add(db(), "new", body);
  createMemoryLinks("new", body, db(), analyses);
  EXPECT_EQ(linksFrom(db(), "new")["temporal"],
            (std::map<std::string, double>{{"half-hour-ago", 0.5}, {"soon", 0.5}}));
}

TEST_F(MemoryLinks, TemporalLinksAreBounded) {
  for (int i = 0; i < 30; ++i) {
    std::string id = "m";  // appended, which GCC 12's -Wrestrict does not misread
    id += std::to_string(i);
    // All 30 rows carry the current time, so every one is inside the window and only the bound
    // limits the count.
    add(db(), id, "Lunch " + std::to_string(i));
  }
  add(db(), "new", "The deployment pipeline.");
  createMemoryLinks("new", "The deployment pipeline.", db(), analyses);
  EXPECT_EQ(linksFrom(db(), "new")["temporal"].size(), static_cast<std::size_t>(kMaxTemporalLinks));
}

TEST_F(MemoryLinks, TemporalLinksGoToTheNearestInTime) {
  // Written out of time order, so the order rows come in cannot stand in for nearness.
  std::map<std::string, double> want;
  for (int i : {29, 3, 17, 0,  25, 11, 8,  21, 14, 5,  27, 1, 19, 9,  23,
                12, 2, 28, 16, 6,  26, 10, 20, 4,  24, 13, 7, 22, 15, 18}) {
    const std::string id = "m" + std::to_string(i);
    // Two minutes apart, one of them a minute ahead (a clock that ran fast).
    add(db(), id, "Lunch " + std::to_string(i), "episodic", minutes(i == 1 ? -1 : 2 * i));
    // The nearest `kMaxTemporalLinks` rows are m0 up to m(k-1).
    if (i < kMaxTemporalLinks) want[id] = 0.5;
  }
  add(db(), "new", "The deployment pipeline.");
  createMemoryLinks("new", "The deployment pipeline.", db(), analyses);
  EXPECT_EQ(linksFrom(db(), "new")["temporal"], want);
}

TEST_F(MemoryLinks, ABurstOfWritesMakesNoTemporalHub) {
  for (int i = 0; i < 100; ++i) {
    // Goes through the full write path, so linking happens inside each write rather than by a
    // direct call.
    writeMemory(MemoryWrite{.body = "Build note " + std::to_string(i) +
                                    ": the release pipeline ran on the staging cluster."},
                db(), writes);
  }
  const auto most = db().scalar(
      "SELECT max(n) FROM (SELECT count(*) AS n FROM memory_links WHERE link_type = 'temporal' "
      "GROUP BY dst_id)");
  // `max` over no rows is NULL, so this fails when no temporal link was written at all.
  ASSERT_TRUE(most && db::integerOf(*most));
  EXPECT_LE(*db::integerOf(*most), kMaxTemporalLinks);
  EXPECT_GE(*db::integerOf(*most), kMaxTemporalLinks - 1);  // the linking itself still happens
}

// Two hundred notes naming one person, as a long conversation's turns do: without bounds the
// later ones link to every earlier one. Each still gets links of every type, to its nearest.
TEST_F(MemoryLinks, LinksToMemoriesSharingANameAreBounded) {
  const int count = 200;
  for (int i = 0; i < count; ++i) {
    const std::string id = "m" + std::to_string(i);
    const std::string body =
        "Maria checked the build cache and the config file for run " + std::to_string(i) + ".";
    // A minute apart, the latest written last, so "nearest" is "written just before".
    add(db(), id, body, "episodic", minutes(count - i));
    createMemoryLinks(id, body, db(), analyses);
  }
  // Returns the largest number of links sharing the given grouping columns.
  auto most = [&](const char* grouping) {
    return *db::integerOf(*db().scalar(std::string("SELECT max(n) FROM (SELECT count(*) AS n FROM "
                                                   "memory_links GROUP BY ") +
                                       grouping + ")"));
  };
  EXPECT_LE(most("src_id"), kMaxSemanticLinks + kMaxEntityLinks + kMaxTemporalLinks);
  EXPECT_LE(most("src_id, link_type"),
            std::max({kMaxSemanticLinks, kMaxEntityLinks, kMaxTemporalLinks}));
  // Bounds incoming links per destination and type, the limit a memory every later one resembles
  // would otherwise break.
  EXPECT_LE(most("dst_id, link_type"), kMaxIncomingLinksPerType);

  auto last = linksFrom(db(), "m199");
  // The bound that acts on a name shared by every memory: four entity links a memory. Raising it
  // grows every store's link table; measure that first.
  EXPECT_EQ(last["entity"].size(), 4u);
  std::map<std::string, double> nearest;
  // The expected entity targets are the `kMaxEntityLinks` memories just before m199, from m(199-k)
  // to m198, each at 0.3.
  for (int i = 199 - kMaxEntityLinks; i < 199; ++i) nearest["m" + std::to_string(i)] = 0.3;
  EXPECT_EQ(last["entity"], nearest);
  EXPECT_EQ(last["semantic"].size(), static_cast<std::size_t>(kMaxSemanticLinks));
  EXPECT_EQ(last["temporal"].size(), static_cast<std::size_t>(kMaxTemporalLinks));
  // The nearest `kMaxSemanticLinks` are m(199-k) to m198, so m(198-k), one step further back, must
  // be absent.
  EXPECT_EQ(last["semantic"].count("m" + std::to_string(198 - kMaxSemanticLinks)), 0u);
}

// A memory dated ahead (a clock that ran fast) comes first among every later write's candidates;
// it must not collect a link from each of them.
TEST_F(MemoryLinks, NoMemoryCollectsLinksWithoutBound) {
  // Dated a day ahead, so no temporal link reaches it. Every m_i, written 180+i minutes ago,
  // shares the name "Maria" with it.
  add(db(), "ahead", "Maria reviewed the release notes.", "episodic", minutes(-24 * 60));
  for (int i = 0; i < 60; ++i) {
    const std::string id = "m" + std::to_string(i);
    const std::string body = "Maria and the lunch " + std::to_string(i) + ".";
    add(db(), id, body, "episodic", minutes(3 * 60 + i));  // older each time: "ahead" stays first
    createMemoryLinks(id, body, db(), analyses);
  }
  // Exactly the bound: linking still reaches "ahead" until its incoming entity links are full,
  // then stops.
  EXPECT_EQ(
      *db::integerOf(*db().scalar(
          "SELECT count(*) FROM memory_links WHERE dst_id = 'ahead' AND link_type = 'entity'")),
      kMaxIncomingLinksPerType);
}

TEST_F(MemoryLinks, LinkingTwiceAddsNothingAndKeepsWeights) {
  const std::string body = "The config file and the memory store live on GitHub.";
  add(db(), "other", "Check the config file and the memory store.");
  add(db(), "new", body);
  createMemoryLinks("new", body, db(), analyses);
  // A marker weight shows whether the second call rewrites existing rows.
  db().run("UPDATE memory_links SET weight = 0.123 WHERE link_type = 'semantic'");
  const auto before = linkCount(db());
  createMemoryLinks("new", body, db(), analyses);
  // The second call inserts no duplicate rows and leaves the marker weight as it was.
  EXPECT_EQ(linkCount(db()), before);
  EXPECT_EQ(linksFrom(db(), "new")["semantic"]["other"], 0.123);
}

TEST_F(MemoryLinks, AReusedIdentifierIsAnalysedAfresh) {
  const std::string body = "Check the config file and the memory store.";
  add(db(), "other", "The config file and the memory store.");
  add(db(), "first", body);
  createMemoryLinks("first", body, db(), analyses);
  EXPECT_EQ(linksFrom(db(), "first")["semantic"].size(), 1u);
  // Outside the write path a row's body may change under the same identifier; the cache of
  // analyses must not hand back the old one.
  db().run("UPDATE memories SET body = 'A lunch menu and a coffee machine.' WHERE id = 'other'");
  add(db(), "second", body + " Again.");
  createMemoryLinks("second", body + " Again.", db(), analyses);
  EXPECT_FALSE(linksFrom(db(), "second")["semantic"].count("other"));
}

TEST_F(MemoryLinks, CandidateQueryFailureIsThrown) {
  // A bare in-memory connection has no schema, so the candidate query fails. Both functions must
  // let `db::Error` escape rather than return quietly.
  db::Connection bare = db::Connection::openInMemory();
  EXPECT_THROW(createMemoryLinks("m", "The memory store.", bare, analyses), db::Error);
  EXPECT_THROW(linkContradictions("m", "The memory store.", std::nullopt, bare), db::Error);
}

// Notes of coding sessions with the correction a user later gave, and notes of the same project
// on neighbouring matters that the correction leaves standing.
TEST_F(MemoryLinks, ACorrectionContradictsTheNoteItReplacesAndNoOther) {
  struct Case {
    std::string note;
    std::string correction;
    bool replaced;
  };
  const std::string logging =
      "We moved from winston to pino for logging; use pino's child loggers in src/lib/logger.ts, "
      "not winston.";
  const std::string packages =
      "No, we don't use npm anymore: the project moved to pnpm. Use pnpm install and pnpm build.";
  const std::string deploys =
      "Correction: deploys no longer go through Jenkins; GitHub Actions deploys on every merge "
      "to main.";
  const std::string database =
      "Q: no, that's wrong, we switched the ORM from TypeORM to Prisma last month, use the "
      "Prisma client\nA: Understood. I'll use the Prisma client instead of the TypeORM "
      "repositories from now on.";
  const std::string tests =
      "Integration tests now use Postgres 16 via testcontainers, not docker compose.";
  const Case cases[] = {
      {"We use winston for logging in the API server; log lines go through src/lib/logger.ts.",
       logging, true},
      {"The project uses npm; run npm install and npm run build before the tests.", packages, true},
      {"Deploys go out through the Jenkins pipeline on every merge to main.", deploys, true},
      {"Database access goes through TypeORM repositories in src/db/repositories.", database, true},
      {"Integration tests run against a local Postgres 13 started with docker compose.", tests,
       true},
      {"The API server reads its port from the PORT environment variable.", logging, false},
      {"Run the linter with pnpm lint before pushing.", packages, false},
      {"CI caches node_modules between runs to keep builds under five minutes.", packages, false},
      {"The staging environment is reset every Sunday night.", deploys, false},
      {"Unit tests use vitest; run them with the test script.", tests, false},
      {"Q: can you add a retry to the webhook sender?\nA: Added exponential backoff with three "
       "retries to src/webhooks/send.ts.",
       database, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    testing::TestDatabase fresh;
    // The note is an hour older than the correction and in the same project, "/p". Each case gets
    // a fresh database, so only this pair exists.
    add(fresh.db(), "note", c.note, "episodic", minutes(60), false, "observation", "/p");
    add(fresh.db(), "corr", c.correction, "episodic", minutes(0), false, "correction", "/p");
    linkContradictions("corr", c.correction, std::string("/p"), fresh.db());
    EXPECT_EQ(linksFrom(fresh.db(), "corr")["contradicts"].count("note"), c.replaced ? 1u : 0u);
    // `contradictedMemories` returns which of the given ids are contradicted; the correction
    // itself must never be among them.
    EXPECT_EQ(contradictedMemories({"note", "corr"}, fresh.db()).count("note"),
              c.replaced ? 1u : 0u);
  }
}

TEST_F(MemoryLinks, OnlyTheProjectsLiveMemoriesAreContradicted) {
  const std::string note = "Deploys go out through the Jenkins pipeline on every merge to main.";
  add(db(), "same", note, "episodic", minutes(60), false, "observation", "/p/a");
  add(db(), "other", note + " Really.", "episodic", minutes(60), false, "observation", "/p/b");
  // A project-less fact in the semantic tier, to show global memories are left alone.
  add(db(), "global", note + " Yes.", "semantic", minutes(60), false, "fact");
  add(db(), "gone", note + " Gone.", "episodic", minutes(60), true, "observation", "/p/a");
  const std::string correction =
      "Correction: deploys no longer go through Jenkins; GitHub Actions deploys on every merge "
      "to main.";
  add(db(), "corr", correction, "episodic", minutes(0), false, "correction", "/p/a");
  linkContradictions("corr", correction, std::string("/p/a"), db());
  // Only the live memory of the correction's own project is linked, with weight 1.0.
  EXPECT_EQ(linksFrom(db(), "corr")["contradicts"], (std::map<std::string, double>{{"same", 1.0}}));

  // Forgetting the correction brings what it replaced back.
  EXPECT_EQ(contradictedMemories({"same", "other", "global"}, db()),
            (std::unordered_set<std::string>{"same"}));
  // Soft-deleting the correction must make its contradicts link stop counting, though the link row
  // itself is left in place.
  db().run("UPDATE memories SET deleted_at = ? WHERE id = 'corr'", {db::text(timestamp())});
  EXPECT_TRUE(contradictedMemories({"same"}, db()).empty());
}

TEST_F(MemoryLinks, ACorrectionOfOnlyShortOrStopWordsMatchesNothing) {
  add(db(), "note", "It is to be or not to be.", "semantic", minutes(5), false, "fact");
  // The correction is not even inserted into `memories`. Every word is short or a stop word, so
  // nothing is searched and no link forms.
  linkContradictions("corr", "It is to be, or not to be!", std::nullopt, db());
  EXPECT_EQ(linkCount(db()), 0);
}

TEST(BuildFTSOrQuery, QuotesSignificantWords) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Each kept word is quoted and joined by OR, so FTS operators such as AND, NEAR, `col:` and `*`
  // become plain terms. Stop words and words under three characters ("ab", "do", "x²") are
  // dropped. When nothing remains, the result is the quoted "*". Case differs between "Api" and
  // "API", so both are kept.
  const Case cases[] = {
      {"", R"("*")"},
      {"a an to it is ab", R"("*")"},
      {"how do I fix foo-bar?", R"("how" OR "fix" OR "foo" OR "bar")"},
      {"Use THE Api, the API", R"("Use" OR "Api" OR "API")"},
      {"snake_case naïve 日本語 don't", R"("snake_case" OR "naïve" OR "日本語" OR "don")"},
      {"\"quoted\" (parens) *star*", R"("quoted" OR "parens" OR "star")"},
      {"These THOSE those", R"("*")"},
      // A combining accent belongs to its word; so do numbers beyond the decimal digits.
      {"na\u0303o 42\u00b2 x\u00b2", "\"na\u0303o\" OR \"42\u00b2\""},
      {"a AND b OR NOT c NEAR(x) col:val*", R"("NEAR" OR "col" OR "val")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(buildFTSOrQuery(c.text), c.want);
  }
}

}  // namespace
}  // namespace nodrel::store
