/*
 * Tests the migration that stores each project under one normalised path key. ensureSchema on a
 * database whose user_version is 0 rewrites projects, the rows that refer to them, memories,
 * checkpoints and tasks to the normalised spelling, and merges duplicate registrations of the same
 * directory. projectKeysNeedMigration then reports whether rows with a stray spelling have been
 * noted since. The second test checks that noting against platform::normaliseProjectPath for many
 * path shapes.
 */
#include "db/project_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema.h"
#include "platform/paths.h"
#include "tests/support/temp_home.h"

namespace nodrel::db {
namespace {

using namespace std::string_literals;

// A database written before every writer stored one key per project: the first writer to open it
// brings the rows to that key once, merging two registrations of the same directory.
TEST(ProjectKeys, RowsStoredUnderAnotherSpellingAreMigratedOnce) {
  testing::TestDatabase database;
  Connection& db = database.db();
  // With user_version at 0, the next ensureSchema treats the database as not yet migrated and runs
  // the rewrite.
  db.exec("PRAGMA user_version = 0");
  db.exec(R"sql(
    INSERT INTO projects (id, name, path, context_summary, created_at) VALUES
      ('A', 'harbor', '/w/harbor', NULL, '2026-01-01'),
      ('B', 'harbor', '/w/harbor/', 'Ferry timetable service', '2026-01-02'),
      ('C', 'pier', '/w/./pier//', NULL, '2026-01-03'),
      ('D', 'rel', 'rel/dir/', NULL, '2026-01-04');
    INSERT INTO corrections (id, project_id, content) VALUES ('c1', 'B', 'Never push to main');
    INSERT INTO standing_instructions (id, project_id, content) VALUES ('s1', 'B', 'British');
    INSERT INTO memories (id, tier, body, project) VALUES
      ('m1', 'episodic', 'one', '/w/harbor/'), ('m2', 'episodic', 'two', '/w/harbor'),
      ('m3', 'episodic', 'three', '/w/x/../pier'), ('m4', 'episodic', 'four', NULL),
      ('m5', 'episodic', 'five', 'relative/');
    INSERT INTO checkpoints (id, project_path) VALUES ('k1', '/w/harbor/');
  )sql");

  // A and B both normalise to /w/harbor. The earlier row A survives under the normalised path and
  // takes B's non-null summary, and B's correction and instruction move to A. C's '/w/./pier//'
  // becomes '/w/pier'. D's relative path and memory m5's are kept as written, and m4's NULL
  // project stays NULL.
  ensureSchema(db);
  EXPECT_EQ(db.query("SELECT id, path, context_summary FROM projects ORDER BY id"),
            (std::vector<Row>{{"A"s, "/w/harbor"s, "Ferry timetable service"s},
                              {"C"s, "/w/pier"s, Null{}},
                              {"D"s, "rel/dir/"s, Null{}}}));
  EXPECT_EQ(db.query("SELECT project_id FROM corrections UNION ALL "
                     "SELECT project_id FROM standing_instructions"),
            (std::vector<Row>{{"A"s}, {"A"s}}));
  EXPECT_EQ(db.query("SELECT id, project FROM memories ORDER BY id"),
            (std::vector<Row>{{"m1"s, "/w/harbor"s},
                              {"m2"s, "/w/harbor"s},
                              {"m3"s, "/w/pier"s},
                              {"m4"s, Null{}},
                              {"m5"s, "relative/"s}}));
  EXPECT_EQ(db.scalar("SELECT project_path FROM checkpoints"), Value("/w/harbor"s));

  // An earlier version's hook, still installed, stores rows under its own spelling after the
  // migration: the next open migrates them too, and an open with nothing stray writes nothing.
  db.run("UPDATE memories SET project = '/w/harbor/' WHERE id = 'm2'");
  // These rows arrive after the migration: a stray memory spelling, a second harbor registration E
  // with its own correction, and stray checkpoint and task paths. Writing them must leave a
  // pending note for projectKeysNeedMigration to see.
  db.exec(R"sql(
    INSERT INTO memories (id, tier, body, project) VALUES ('m6', 'episodic', 'six', '/w//pier/.');
    INSERT INTO projects (id, name, path, created_at) VALUES ('E', 'harbor', '/w/harbor/', '2026-02');
    INSERT INTO checkpoints (id, project_path) VALUES ('k2', '/w/pier/');
    INSERT INTO tasks (id, project) VALUES ('t1', '/w/pier/');
    INSERT INTO corrections (id, project_id, content) VALUES ('c2', 'E', 'Tag releases');
  )sql");
  EXPECT_TRUE(projectKeysNeedMigration(db));
  // The second ensureSchema folds E into A, which moves c2 to A, and rewrites each stray path,
  // including the path in tasks.
  ensureSchema(db);
  EXPECT_EQ(db.query("SELECT id, project FROM memories WHERE id IN ('m2', 'm6') ORDER BY id"),
            (std::vector<Row>{{"m2"s, "/w/harbor"s}, {"m6"s, "/w/pier"s}}));
  EXPECT_EQ(db.query("SELECT id FROM projects WHERE path = '/w/harbor'"),
            (std::vector<Row>{{"A"s}}));
  EXPECT_EQ(db.scalar("SELECT project_id FROM corrections WHERE id = 'c2'"), Value("A"s));
  EXPECT_EQ(db.query("SELECT project_path FROM checkpoints ORDER BY id"),
            (std::vector<Row>{{"/w/harbor"s}, {"/w/pier"s}}));
  EXPECT_EQ(db.scalar("SELECT project FROM tasks"), Value("/w/pier"s));
  // After the rewrite nothing is pending. Inserting an already normalised path, or a relative one,
  // notes nothing new.
  EXPECT_FALSE(projectKeysNeedMigration(db));
  db.run("INSERT INTO memories (id, project) VALUES ('m7', '/w/harbor'), ('m8', 'rel/')");
  EXPECT_FALSE(projectKeysNeedMigration(db));
}

// The triggers' test in SQL flags a written path exactly where the key differs from it.
TEST(ProjectKeys, StrayPathsAreNotedExactlyWhereTheKeyDiffers) {
  testing::TestDatabase database;
  Connection& db = database.db();
  const char* paths[] = {"/",       "/a",    "/a/",     "/a//b",  "//a",    "/a/./b",
                         "/a/../b", "/a/.",  "/a/..",   "/.",     "/..",    "/a/.b",
                         "/a/..b",  "/a/b.", "/a/...",  "/a b/c", "rel/",   "./x",
                         "/a/b/c/", "/ä/ö/", "/a/.../", "///",    "/a\\b/", ""};
  for (const char* path : paths) {
    // Clearing project_keys_pending before each insert makes the result depend on this path alone.
    // INSERT OR REPLACE reuses id 'm', so the same memory row is rewritten on each pass.
    db.exec("DELETE FROM project_keys_pending");
    db.run("INSERT OR REPLACE INTO memories (id, project) VALUES ('m', ?)", {text(path)});
    const std::string spelt = path;
    // The expected flag follows the trigger rule: only absolute paths are noted, and only where
    // normalising would change them. For example, '/a/' differs from its key '/a' and is noted,
    // while 'rel/', './x' and the empty string are never noted.
    const bool stray =
        !spelt.empty() && spelt[0] == '/' && platform::normaliseProjectPath(spelt) != spelt;
    EXPECT_EQ(projectKeysNeedMigration(db), stray) << spelt;
  }
}

}  // namespace
}  // namespace nodrel::db
