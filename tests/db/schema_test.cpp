/*
 * Checks the schema that createSchema builds and ensureSchema completes. Every listed table
 * exists, and running createSchema again changes nothing. At open, a partial or older store is
 * brought up to date, while a large rowid link table and some retired code indexes are left for
 * dropRetiredCodeIndexes at ingestion. Column affinities give readers the storage classes they
 * test for, keys deduplicate the writes that rely on them, session_context's foreign keys cascade
 * or clear, and hot lookups are planned through indexes. Fixture tests use a TestDatabase; the
 * others open an in-memory connection and build the schema themselves.
 */
#include "db/schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "db/error.h"
#include "tests/support/database_rows.h"
#include "tests/support/temp_home.h"

namespace nodrel::db {
namespace {

using testing::countRows;
using testing::schemaDump;

std::vector<std::string> columnNames(Connection& c, const std::string& table) {
  std::vector<std::string> names;
  for (const auto& row : c.query("SELECT name FROM pragma_table_info(?)", {text(table)})) {
    names.push_back(*textOf(row[0]));
  }
  return names;
}

// Names every memory column except deleted_at, so that column takes its default. body_tokens
// through predicted_future_use are fixed in the SQL. The ten placeholders take id, body, tags and
// then the seven trailing columns from condition_type to active_rule_ids.
constexpr std::string_view kInsertMemory = R"sql(
  INSERT INTO memories (id, tier, body, body_tokens, project, context_path, type, tags,
    created_at, last_accessed, access_count, strength, importance, pinned, evidence_count,
    parent_id, source_session, predicted_future_use, condition_type, condition_value,
    surface_condition, trigger_keywords, depth, is_top_level, active_rule_ids)
  VALUES (?, 'episodic', ?, 2, '/p', NULL, 'fact', ?, '2026-01-15T14:03:07.250+0000',
    '2026-01-15T14:03:07.250+0000', 1, 1.0, 5, 0, 1, NULL, NULL, 0.5, ?, ?, ?, ?, ?, ?, ?))sql";

void insertMemory(Connection& c, const std::string& id, const std::string& body,
                  const Value& tags = Null{}) {
  // Binds, in order, id, body, tags, NULL for the four condition and keyword columns, 0 for depth
  // and is_top_level, and NULL for active_rule_ids.
  c.run(kInsertMemory, {text(id), text(body), tags, Null{}, Null{}, Null{}, Null{}, std::int64_t{0},
                        std::int64_t{0}, Null{}});
}

// Gives each test a fresh TestDatabase with the schema already made, reached through db().
class SchemaTest : public ::testing::Test {
 protected:
  testing::TestDatabase database_;
  Connection& db() { return database_.db(); }
};

TEST_F(SchemaTest, CreatesEveryNamedTable) {
  std::set<std::string> present;
  for (const auto& row : db().query("SELECT name FROM sqlite_master WHERE type = 'table'")) {
    present.insert(*textOf(row[0]));
  }
  // The count of 29 pins the size of schemaTableNames itself, so adding or dropping a listed table
  // fails here until the number changes. The loop then requires each listed name to exist as a
  // table.
  ASSERT_EQ(schemaTableNames().size(), 29u);
  for (const auto& name : schemaTableNames()) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(present.count(name));
  }
}

// The schema is made twice more over a store that already holds rows. The dump must match the one
// taken before and both rows must survive, so every creating statement has to tolerate objects
// that already exist.
TEST_F(SchemaTest, RunningAgainChangesNothingAndKeepsRows) {
  insertMemory(db(), "m1", "kept body");
  db().run("INSERT INTO projects (id, name, path, created_at) VALUES ('P', 'p', '/p', 't')");
  const auto before = schemaDump(db());
  createSchema(db());
  createSchema(db());
  EXPECT_EQ(schemaDump(db()), before);
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM memories WHERE id = 'm1'", db()), 1);
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM projects", db()), 1);
}

// The server and the writing commands complete a file that lacks tables, and leave a complete
// one alone: on a connection that may not write, a complete schema is no error.
TEST(EnsureSchema, CompletesAPartialDatabaseAndLeavesACompleteOneAlone) {
  Connection c = Connection::openInMemory();
  // Only projects exists, holding one row. ensureSchema must create every other listed table and
  // keep that row.
  c.exec(
      "CREATE TABLE projects (id TEXT PRIMARY KEY NOT NULL, name TEXT, path TEXT UNIQUE, "
      "context_summary TEXT, created_at TEXT, last_active_at TEXT)");
  c.run("INSERT INTO projects (id, name, path) VALUES ('P', 'p', '/p')");
  ensureSchema(c);
  for (const auto& name : schemaTableNames()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(countRows("SELECT COUNT(*) FROM sqlite_master WHERE name = ?", c, {text(name)}), 1);
  }
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM projects", c), 1);
  const auto before = schemaDump(c);
  // query_only makes any write fail. On a complete schema, ensureSchema must attempt no write, so
  // it neither throws nor changes the dump.
  c.exec("PRAGMA query_only = ON;");
  EXPECT_NO_THROW(ensureSchema(c));
  EXPECT_EQ(schemaDump(c), before);
}

// A store made before the link table lost its index by source still has it: completing the
// schema at open drops it, and keeps every link.
TEST(EnsureSchema, DropsTheLinkIndexesNoStatementNeeds) {
  Connection c = Connection::openInMemory();
  createSchema(c);
  // Two extra link indexes are added to a fresh schema. ensureSchema must drop both and keep
  // idx_memory_links_dst_walk, which createSchema made, together with the single link.
  c.exec(
      "CREATE INDEX idx_memory_links_src_walk ON memory_links(src_id, link_type, dst_id, "
      "weight); CREATE INDEX idx_memory_links_dst ON memory_links(dst_id);");
  c.run(
      "INSERT INTO memory_links (src_id, dst_id, link_type, weight) VALUES ('a', 'b', 'entity', "
      "0.3)");
  ensureSchema(c);
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                      "('idx_memory_links_src_walk', 'idx_memory_links_dst')",
                      c),
            0);
  EXPECT_EQ(
      countRows("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_memory_links_dst_walk'", c),
      1);
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM memory_links", c), 1);
}

// A store made with the key that kept references unique has it dropped by the ingestion, not at
// open, every edge kept.
TEST(EnsureSchema, LeavesTheRetiredEdgeKeyToTheIngestion) {
  Connection c = Connection::openInMemory();
  createSchema(c);
  c.exec(
      "CREATE UNIQUE INDEX idx_code_edges_unique_links ON code_edges(file_id, from_symbol, "
      "to_symbol, edge_type) WHERE edge_type IN ('calls', 'references');"
      "INSERT INTO code_edges (from_symbol, to_symbol, edge_type, file_id) "
      "VALUES ('a.go', 'file:g', 'references', 'f');");
  const std::string_view key =
      "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_code_edges_unique_links'";
  // ensureSchema leaves the unique partial index in place, and only dropRetiredCodeIndexes removes
  // it. Its second call shows that dropping again is harmless, and the edge count shows no row was
  // lost.
  ensureSchema(c);
  EXPECT_EQ(countRows(key, c), 1);
  dropRetiredCodeIndexes(c);
  EXPECT_EQ(countRows(key, c), 0);
  dropRetiredCodeIndexes(c);
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM code_edges", c), 1);
}

// A store made with file ids beside each name in the index by name keeps that index until its
// next ingestion, which puts the narrower one in its place; lookups by name find the same rows.
TEST(EnsureSchema, LeavesTheWideNameIndexToTheIngestion) {
  Connection c = Connection::openInMemory();
  createSchema(c);
  // Imitates an older store by replacing the narrow name index with a wide one on (name, id,
  // file_id). ensureSchema keeps this layout; dropRetiredCodeIndexes swaps the narrow index back,
  // and the INDEXED BY query fails unless that index exists, so it proves the restored index
  // answers the lookup with both rows.
  c.exec(
      "DROP INDEX idx_code_symbols_name;"
      "CREATE INDEX idx_code_symbols_name_file ON code_symbols(name, id, file_id);"
      "INSERT INTO code_symbols (file_id, name) VALUES ('f', 'Reader'), ('g', 'Reader');");
  const auto has = [&c](const std::string& index) {
    return countRows("SELECT COUNT(*) FROM sqlite_master WHERE name = ?", c, {text(index)}) == 1;
  };
  ensureSchema(c);
  EXPECT_TRUE(has("idx_code_symbols_name_file"));
  EXPECT_FALSE(has("idx_code_symbols_name"));
  dropRetiredCodeIndexes(c);
  EXPECT_FALSE(has("idx_code_symbols_name_file"));
  EXPECT_TRUE(has("idx_code_symbols_name"));
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM code_symbols WHERE name = 'Reader'", c), 2);
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM code_symbols INDEXED BY idx_code_symbols_name "
                      "WHERE name = 'Reader'",
                      c),
            2);
}

// The link table as earlier versions made it: a rowid, a unique key beside it, the walk index.
void useRowidLinkTable(Connection& c) {
  // Replaces memory_links with a table that has an implicit rowid and a UNIQUE constraint, which
  // brings its own automatic index, plus the walk index on the destination.
  c.exec(
      "DROP TABLE memory_links;"
      "CREATE TABLE memory_links (src_id TEXT, dst_id TEXT, link_type TEXT, weight REAL, "
      "created_at TEXT, UNIQUE(src_id, dst_id, link_type));"
      "CREATE INDEX idx_memory_links_dst_walk ON memory_links(dst_id, link_type, src_id, "
      "weight);");
}

bool linkTableHasRowid(Connection& c) {
  return countRows("SELECT wr FROM pragma_table_list WHERE name = 'memory_links'", c) == 0;
}

// A small rowid link table is rebuilt at open keyed by (source, target, type), every link kept
// with its values; a large one is left as it is, since a hook must not spend its time rebuilding
// it, and opening again does not try. Either way a link written twice is stored once.
TEST(EnsureSchema, RebuildsOnlyASmallRowidLinkTableKeepingEveryLink) {
  // Concatenates every link, quoted and sorted by source, target and type, so a lost row or a
  // changed value, NULL weights and times included, changes the string.
  const std::string dump =
      "SELECT group_concat(quote(src_id) || quote(dst_id) || quote(link_type) || quote(weight) || "
      "quote(created_at), ';') FROM (SELECT * FROM memory_links ORDER BY 1, 2, 3)";
  for (const bool large : {false, true}) {
    SCOPED_TRACE(large ? "large" : "small");
    Connection c = Connection::openInMemory();
    createSchema(c);
    EXPECT_FALSE(linkTableHasRowid(c));
    useRowidLinkTable(c);
    // Four links, with one source and target pair stored under two types, and one link with a NULL
    // weight and another with a NULL time.
    c.exec(
        "INSERT INTO memory_links VALUES ('a', 'b', 'entity', 0.3, 't1'), "
        "('a', 'b', 'semantic', 0.7, 't2'), ('b', 'a', 'temporal', 0.5, NULL), "
        "('a', 'code:x.go', 'entity', NULL, 't3');");
    // Past the bound the largest rowid tells, without counting.
    if (large)
      c.exec(
          "INSERT INTO memory_links (rowid, src_id, dst_id, link_type) VALUES (9000, 'c', 'd', "
          "'entity');");
    // With the explicit rowid 9000, the largest rowid alone puts the table past the size bound,
    // even though it holds only five rows.
    const auto before = c.scalar(dump);
    // The small table is rebuilt without a rowid; the large one keeps its rowid. In both cases the
    // dump of values stays unchanged.
    ensureSchema(c);
    EXPECT_EQ(c.scalar(dump), before);
    EXPECT_EQ(linkTableHasRowid(c), large);
    // Automatic indexes have NULL sql, so this counts only declared indexes on memory_links, and
    // exactly one must remain in either layout.
    EXPECT_EQ(countRows("SELECT COUNT(*) FROM sqlite_master WHERE tbl_name = 'memory_links' AND "
                        "type = 'index' AND sql IS NOT NULL",
                        c),
              1);
    // No work table named memory_links_rowid may be left behind by the rebuild.
    EXPECT_EQ(countRows("SELECT COUNT(*) FROM sqlite_master WHERE name = 'memory_links_rowid'", c),
              0);
    if (!large) {
      // Rebuilt, it is the table a new database makes.
      Connection fresh = Connection::openInMemory();
      createSchema(fresh);
      const std::string table = "SELECT sql FROM sqlite_master WHERE name = 'memory_links'";
      // The rebuilt table's CREATE statement must be the same text that a new database stores.
      EXPECT_EQ(c.scalar(table), fresh.scalar(table));
    }
    // Rewriting the a-to-b entity link is ignored by the key in both layouts. The small table
    // stays at 4 rows, and the large one stays at 5 because of its extra c-to-d row.
    c.run("INSERT OR IGNORE INTO memory_links VALUES ('a', 'b', 'entity', 0.9, 't9')");
    EXPECT_EQ(countRows("SELECT COUNT(*) FROM memory_links", c), large ? 5 : 4);
    const auto schema = schemaDump(c);
    // A later read-only open must neither throw nor try the rebuild of the large table again, so
    // the schema dump stays the same.
    c.exec("PRAGMA query_only = ON;");
    EXPECT_NO_THROW(ensureSchema(c));
    EXPECT_EQ(schemaDump(c), schema);
  }
}

TEST_F(SchemaTest, MemoriesHasTheTwentySixColumnsAndARowid) {
  const std::vector<std::string> want = {"id",
                                         "tier",
                                         "body",
                                         "body_tokens",
                                         "project",
                                         "context_path",
                                         "type",
                                         "tags",
                                         "created_at",
                                         "last_accessed",
                                         "access_count",
                                         "strength",
                                         "importance",
                                         "pinned",
                                         "evidence_count",
                                         "parent_id",
                                         "source_session",
                                         "predicted_future_use",
                                         "condition_type",
                                         "condition_value",
                                         "surface_condition",
                                         "trigger_keywords",
                                         "depth",
                                         "is_top_level",
                                         "deleted_at",
                                         "active_rule_ids"};
  EXPECT_EQ(columnNames(db(), "memories"), want);
  insertMemory(db(), "m1", "b");
  // Reading rowid back as an integer shows memories is an ordinary rowid table, which the
  // full-text join below depends on.
  EXPECT_TRUE(
      integerOf(*db().scalar("SELECT rowid FROM memories WHERE id = ? LIMIT 1", {text("m1")})));
}

// The readers test storage classes and take a value of another class as absent, so each
// column's affinity must turn what a writer binds into the class its reader expects.
TEST_F(SchemaTest, ColumnAffinitiesGiveTheStorageClassesReadersExpect) {
  insertMemory(db(), "m1", "b");
  db().run(
      "INSERT INTO code_files (id, project, relative_path, content_hash, last_parsed) "
      "VALUES ('f', '/p', 'a.swift', 'h', 't')");
  struct Case {
    std::string table, column, key, value, want;
  };
  // Each value is bound as text. INTEGER affinity stores '7.0' as the integer 7 because the
  // conversion is lossless, REAL affinity turns '1' and '0' into reals, and TEXT affinity keeps a
  // string of digits as text.
  const Case cases[] = {
      {"memories", "importance", "id = 'm1'", "7.0", "integer"},
      {"memories", "pinned", "id = 'm1'", "1", "integer"},
      {"memories", "access_count", "id = 'm1'", "3", "integer"},
      {"memories", "strength", "id = 'm1'", "1", "real"},
      {"memories", "predicted_future_use", "id = 'm1'", "0", "real"},
      {"memories", "created_at", "id = 'm1'", "20260115", "text"},
      {"code_files", "fragility_score", "id = 'f'", "1", "real"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table + "." + c.column);
    // Bound as text: the column's affinity decides the class that is stored.
    db().run("UPDATE " + c.table + " SET " + c.column + " = ? WHERE " + c.key, {text(c.value)});
    EXPECT_EQ(*textOf(*db().scalar("SELECT typeof(" + c.column + ") FROM " + c.table + " WHERE " +
                                   c.key)),
              c.want);
  }
}

TEST_F(SchemaTest, MemoryIdentifiersAreUnique) {
  insertMemory(db(), "m1", "first");
  // deleted_at only marks the row, and its id stays in the key. A second insert with the same id
  // throws, and the count stays at one.
  db().run("UPDATE memories SET deleted_at = 't' WHERE id = 'm1'");
  // A write of a soft-deleted body is refused by the key rather than shadowing the old row.
  EXPECT_THROW(insertMemory(db(), "m1", "first"), Error);
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM memories", db()), 1);
}

TEST_F(SchemaTest, FullTextRowsJoinMemoriesByRowid) {
  insertMemory(db(), "m1", "the quick brown fox");
  insertMemory(db(), "m2", "lazy dogs sleep");
  for (const char* id : {"m1", "m2"}) {
    auto rowid = *db().scalar("SELECT rowid FROM memories WHERE id = ? LIMIT 1", {text(id)});
    auto body = *db().scalar("SELECT body FROM memories WHERE id = ?", {text(id)});
    // Each memory's rowid and body are copied into memories_fts by hand, with empty tags, so a
    // full-text match joins back to its memory through the rowid.
    db().run("INSERT INTO memories_fts(rowid, body, tags) VALUES (?, ?, ?)",
             {rowid, body, text("")});
  }
  // The quoted term dogs matches only m2. bm25 yields a real rank, and the full-text table exposes
  // exactly body and tags as its columns.
  auto rows = db().query(
      "SELECT m.id, bm25(memories_fts) AS rank FROM memories_fts "
      "JOIN memories m ON m.rowid = memories_fts.rowid "
      "WHERE memories_fts MATCH ? AND m.deleted_at IS NULL ORDER BY rank",
      {text("\"dogs\"")});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*textOf(rows[0][0]), "m2");
  EXPECT_TRUE(realOf(rows[0][1]));
  EXPECT_EQ((std::vector<std::string>{"body", "tags"}), columnNames(db(), "memories_fts"));
}

// Each case runs its statement twice and expects the table to keep `rows` rows afterwards.
TEST_F(SchemaTest, DeduplicatingStatementsFindTheirKeys) {
  // first and second are bound to the same statement in turn; countQuery must then return rows.
  struct Case {
    std::string name, statement;
    std::vector<Value> first, second;
    std::string countQuery;
    std::int64_t rows;
  };
  // The memory_links key is source, target and type, so the second write with weight 0.8 is
  // ignored while two types on one pair make two rows. memory_vectors and captured_sessions
  // replace on their key, so the second values win. projects deduplicate on path and keep P1.
  // checkpoints keep the first note.
  const Case cases[] = {
      {"memory link written twice",
       "INSERT OR IGNORE INTO memory_links (src_id, dst_id, link_type, weight, created_at) "
       "VALUES (?, ?, 'semantic', ?, ?)",
       {text("a"), text("b"), 0.4, text("t1")},
       {text("a"), text("b"), 0.8, text("t2")},
       "SELECT COUNT(*) FROM memory_links WHERE weight = 0.4",
       1},
      {"one pair linked by two types",
       "INSERT OR IGNORE INTO memory_links (src_id, dst_id, link_type, weight, created_at) "
       "VALUES (?, ?, ?, 1.0, 't')",
       {text("a"), text("b"), text("semantic")},
       {text("a"), text("b"), text("entity")},
       "SELECT COUNT(*) FROM memory_links",
       2},
      {"vector stored twice",
       "INSERT OR REPLACE INTO memory_vectors (memory_id, embedding, model, created_at)\n"
       "VALUES (?, ?, ?, ?)",
       {text("m"), Blob{"\x01\x02\x03\x04"}, text("NLEmbedding"), text("t1")},
       {text("m"), Blob{"\x05\x06\x07\x08"}, text("NLEmbedding"), text("t2")},
       "SELECT COUNT(*) FROM memory_vectors WHERE created_at = 't2'",
       1},
      {"project registered twice",
       "INSERT OR IGNORE INTO projects (id, name, path, created_at) VALUES (?, ?, ?, ?)",
       {text("P1"), text("app"), text("/work/app"), text("t1")},
       {text("P2"), text("app"), text("/work/app"), text("t2")},
       "SELECT COUNT(*) FROM projects WHERE id = 'P1'",
       1},
      {"session captured twice",
       "INSERT OR REPLACE INTO captured_sessions (session_id, captured_at, memory_count, "
       "extractor)\n    VALUES (?, ?, ?, ?)",
       {text("s"), text("t1"), std::int64_t{0}, text("heuristic")},
       {text("s"), text("t2"), std::int64_t{3}, text("heuristic")},
       "SELECT COUNT(*) FROM captured_sessions WHERE memory_count = 3",
       1},
      {"checkpoint written twice",
       "INSERT OR IGNORE INTO checkpoints\n"
       "    (id, session_id, project_path, marker_created_at, consumed_at, note)\n"
       "VALUES (?, ?, ?, ?, ?, ?)",
       {text("C"), text("s"), text("/p"), text(""), text("t1"), text("first")},
       {text("C"), text("s"), text("/p"), text(""), text("t2"), text("second")},
       "SELECT COUNT(*) FROM checkpoints WHERE note = 'first'",
       1},
      {"file ingested twice",
       "INSERT INTO code_files (id, project, relative_path, language, content_hash, "
       "last_parsed)\nVALUES (?, ?, ?, ?, ?, ?)\nON CONFLICT(id) DO UPDATE SET\n"
       "    content_hash = excluded.content_hash,\n    last_parsed  = excluded.last_parsed",
       {text("f"), text("/p"), text("a.swift"), text("swift"), text("h1"), text("t1")},
       {text("f"), text("/q"), text("b.swift"), Null{}, text("h2"), text("t2")},
       "SELECT COUNT(*) FROM code_files WHERE project = '/p' AND content_hash = 'h2'",
       1},
      {"co-change counted twice",
       "    INSERT INTO co_changes (project, file_a, file_b, count, last_seen)\n"
       "    VALUES (?, ?, ?, 1, ?)\n"
       "    ON CONFLICT(file_a, file_b, project) DO UPDATE\n"
       "    SET count = count + 1, last_seen = excluded.last_seen",
       {text("/p"), text("a"), text("b"), text("t1")},
       {text("/p"), text("a"), text("b"), text("t2")},
       "SELECT COUNT(*) FROM co_changes WHERE count = 2 AND last_seen = 't2'",
       1},
      {"same pair in another project",
       "    INSERT INTO co_changes (project, file_a, file_b, count, last_seen)\n"
       "    VALUES (?, ?, ?, 1, ?)\n"
       "    ON CONFLICT(file_a, file_b, project) DO UPDATE\n"
       "    SET count = count + 1, last_seen = excluded.last_seen",
       {text("/p"), text("a"), text("b"), text("t1")},
       {text("."), text("a"), text("b"), text("t1")},
       "SELECT COUNT(*) FROM co_changes WHERE count = 1",
       2},
      {"one import written twice in a file",
       "INSERT INTO code_edges (from_symbol, to_symbol, edge_type, file_id)\nVALUES (?, ?, ?, ?)",
       {text("a.ts"), text("./b"), text("imports"), text("f")},
       {text("a.ts"), text("./b"), text("imports"), text("f")},
       "SELECT COUNT(*) FROM code_edges",
       2},
      {"overloads contained twice",
       "INSERT INTO code_edges (from_symbol, to_symbol, edge_type, file_id)\nVALUES (?, ?, ?, ?)",
       {text("T"), text("run"), text("contains"), text("f")},
       {text("T"), text("run"), text("contains"), text("f")},
       "SELECT COUNT(*) FROM code_edges",
       2},
      {"two symbols of one name",
       "INSERT INTO code_symbols (file_id, name, kind, line_start, line_end, signature)\n"
       "VALUES (?, ?, ?, ?, ?, ?)",
       {text("f"), text("run"), text("function"), std::int64_t{1}, std::int64_t{2}, Null{}},
       {text("f"), text("run"), text("function"), std::int64_t{3}, std::int64_t{4}, Null{}},
       "SELECT COUNT(*) FROM code_symbols",
       2},
  };
  // code_files updates only the hash and time on a repeated id, so project stays /p. co_changes
  // adds one to count on the same file pair and project, while a different project makes a second
  // row. code_edges and code_symbols have no such key, so identical or same-named rows are both
  // kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh database, so one case's rows never enter the next case's count.
    auto fresh = Connection::openInMemory();
    createSchema(fresh);
    fresh.run(c.statement, c.first);
    fresh.run(c.statement, c.second);
    EXPECT_EQ(countRows(c.countQuery, fresh), c.rows);
  }
}

constexpr std::string_view kInsertSessionContext =
    "INSERT INTO session_context (id, session_id, project_id, surface, context_type, content, "
    "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)";

// The counts of a project's live memories (status line, session start, sibling projects) are
// answered from the live-memory index, and give what reading every row gives, on rows whose
// project and deletion mark take every form a hand-edited database can give them.
TEST_F(SchemaTest, LiveMemoryCountsByProjectComeFromTheIndexAndMatchAScan) {
  struct Stored {
    const char* id;
    Value project;
    Value deletedAt;
    const char* tier;
  };
  // Projects vary by trailing slash, case, NULL, and integer 7 against text '7'. Deletion marks
  // vary between NULL, a timestamp, an empty string and integer 0, and only NULL counts as live.
  // The tier plays no part in the count, so cold and procedural rows count while live.
  const Stored rows[] = {
      {"a", text("/p"), Null{}, "episodic"},
      {"b", text("/p"), Null{}, "cold"},
      {"c", text("/p"), text("2026-01-01T00:00:00.000+0000"), "semantic"},
      {"d", text("/p"), text(""), "episodic"},  // an empty mark still marks it deleted
      {"e", text("/p/"), Null{}, "episodic"},
      {"f", text("/P"), Null{}, "episodic"},
      {"g", Null{}, Null{}, "episodic"},
      {"h", std::int64_t{7}, Null{}, "episodic"},
      {"i", text("7"), Null{}, "episodic"},
      {"j", text("/q"), std::int64_t{0}, "episodic"},
      {"k", text("/q"), Null{}, "procedural"},
  };
  for (const auto& r : rows) {
    db().run("INSERT INTO memories (id, tier, body, project, deleted_at) VALUES (?, ?, 'b', ?, ?)",
             {text(r.id), text(r.tier), r.project, r.deletedAt});
  }
  constexpr std::string_view kCount =
      "SELECT COUNT(*) FROM memories WHERE project = ? AND deleted_at IS NULL";
  constexpr std::string_view kScan =
      "SELECT COUNT(*) FROM memories NOT INDEXED WHERE project = ? AND deleted_at IS NULL";
  const Value projects[] = {text("/p"),      text("/p/"), text("/P"),   text("7"),
                            std::int64_t{7}, text("/q"),  text("/none")};
  // Each project value is counted twice: once through the index, and once with NOT INDEXED, which
  // forces a table scan. Equal counts show the index answers exactly as the scan does for every
  // form of value.
  for (const auto& project : projects) {
    SCOPED_TRACE(textOf(project) ? *textOf(project) : "integer");
    EXPECT_EQ(countRows(kCount, db(), {project}), countRows(kScan, db(), {project}));
  }
  // For /p only a and b are live: c and d carry deletion marks, and e and f are spelt differently.
  EXPECT_EQ(countRows(kCount, db(), {text("/p")}), 2);
  std::string plan;
  for (const auto& row :
       db().query(std::string("EXPLAIN QUERY PLAN ") + std::string(kCount), {text("/p")})) {
    // Column 3 of EXPLAIN QUERY PLAN is the detail text. The plan must name
    // idx_memories_project_deleted as a covering index, so the count is answered without reading
    // table rows.
    plan += *textOf(row[3]) + "\n";
  }
  EXPECT_NE(plan.find("COVERING INDEX idx_memories_project_deleted"), std::string::npos) << plan;
}

TEST_F(SchemaTest, SessionContextRefersToSessionsAndProjects) {
  db().run("INSERT INTO projects (id, name, path, created_at) VALUES ('P', 'app', '/app', 't')");
  db().run("INSERT INTO session_stats (id, project_id, session_date) VALUES ('S', 'P', 'd')");
  struct Case {
    std::string name;
    Value session, project;
    std::string kind;
    bool accepted;
  };
  // session_id may be NULL but, when set, must name a session_stats row. project_id must name a
  // project. A CHECK limits context_type to four kinds, so both unknown ids and the fifth kind
  // must be refused.
  const Case cases[] = {
      {"both rows exist", text("S"), text("P"), "decision", true},
      {"no session", Null{}, text("P"), "handoff", true},
      {"unknown session", text("nope"), text("P"), "state", false},
      {"unknown project", Null{}, text("nope"), "state", false},
      {"kind outside the four", Null{}, text("P"), "summary", false},
  };
  // n numbers the ids across all cases, and it advances even on a refused insert, so no two
  // attempts share a primary key.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto insert = [&] {
      db().run(kInsertSessionContext,
               {text("C" + std::to_string(n++)), c.session, c.project, text("claude_code"),
                text(c.kind), text("note"), text("2026-01-15T14:03:07.250+0000")});
    };
    if (c.accepted) {
      EXPECT_NO_THROW(insert());
    } else {
      EXPECT_THROW(insert(), Error);
    }
  }
  // Deleting the project takes its notes with it; deleting the session keeps them.
  db().run("DELETE FROM session_stats WHERE id = 'S'");
  // ON DELETE SET NULL keeps both accepted notes and clears their session, so both now have a NULL
  // session_id.
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM session_context WHERE session_id IS NULL", db()), 2);
  db().run("DELETE FROM projects WHERE id = 'P'");
  // ON DELETE CASCADE on project_id removes every remaining note with the project.
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM session_context", db()), 0);
}

// The server's own start-up statements must succeed on this schema, once.
TEST_F(SchemaTest, LeavesSurfaceToTheServer) {
  // The schema leaves surface out of both tables. The server's ALTER must succeed once and fail
  // the second time because the column then exists.
  for (const std::string table : {"corrections", "standing_instructions"}) {
    SCOPED_TRACE(table);
    auto columns = columnNames(db(), table);
    EXPECT_EQ(std::count(columns.begin(), columns.end(), "surface"), 0);
    const std::string alter =
        "ALTER TABLE " + table + " ADD COLUMN surface TEXT NOT NULL DEFAULT 'claude_code';";
    EXPECT_NO_THROW(db().exec(alter));
    EXPECT_THROW(db().exec(alter), Error);
  }
  // The schema has already made session_context, so this CREATE TABLE IF NOT EXISTS must do
  // nothing and not fail.
  db().exec(
      "CREATE TABLE IF NOT EXISTS session_context ( id TEXT PRIMARY KEY, session_id TEXT, "
      "project_id TEXT NOT NULL, surface TEXT NOT NULL, context_type TEXT NOT NULL "
      "CHECK(context_type IN ('decision', 'state', 'key_point', 'handoff')), content TEXT NOT "
      "NULL, created_at TEXT NOT NULL, FOREIGN KEY(session_id) REFERENCES session_stats(id) ON "
      "DELETE SET NULL, FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE );");
  // The column list includes surface, so these inserts succeed only after the ALTER statements
  // above have run.
  db().run(
      "INSERT INTO corrections (id, project_id, content, source, status, surface, rationale, "
      "created_at) VALUES (?, ?, ?, ?, 'pending', ?, ?, ?)",
      {text("C"), text("P"), text("use tabs"), text("manual"), text("cowork"), Null{}, text("t")});
  db().run(
      "INSERT INTO standing_instructions (id, content, scope_type, source, surface, active, "
      "created_at) VALUES (?, ?, 'global', 'session_log', ?, 1, ?)",
      {text("I"), text("be brief"), text("claude_code"), text("t")});
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM standing_instructions WHERE active = 1 AND "
                      "scope_type = 'global'",
                      db()),
            1);
}

TEST_F(SchemaTest, DatabaseAssignedIdentifiersReadBackAsIntegers) {
  // id is left out of each insert, so the database assigns it, and reading it back as an integer
  // shows that the column holds integers.
  db().run(
      "INSERT INTO audit_log (timestamp, session_id, tool_name, result_summary, impact_scope, "
      "created_at) VALUES (?, NULL, 'active_cap_demotion', ?, 'global', ?)",
      {text("t"), text("summary"), text("t")});
  auto audit = db().query(
      "SELECT id, timestamp, session_id, tool_name, parameters_json, result_summary, "
      "impact_scope, created_at FROM audit_log ORDER BY timestamp DESC LIMIT ?",
      {std::int64_t{20}});
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_TRUE(integerOf(audit[0][0]));
  EXPECT_TRUE(isNull(audit[0][4]));  // the demotion pass leaves the parameters to the default

  db().run(
      "INSERT INTO code_symbols (file_id, name, kind, line_start, line_end, signature) "
      "VALUES ('f', 'T', 'class', 1, 9, NULL)");
  db().run(
      "INSERT INTO code_edges (from_symbol, to_symbol, edge_type, file_id) "
      "VALUES ('T', 'run', 'contains', 'f')");
  // code_symbols and code_edges already hold a row. build_failures and test_failures get theirs
  // inside the loop, just before the read.
  for (const char* table : {"code_symbols", "code_edges", "build_failures", "test_failures"}) {
    SCOPED_TRACE(table);
    if (std::string(table) == "build_failures") {
      db().run(
          "INSERT INTO build_failures\n    (project, timestamp, trigger_file, error_file, "
          "error_line,\n     error_message, error_type, resolved, session_id)\nVALUES (?, ?, ?, "
          "?, ?, ?, ?, 0, ?)",
          {text("/p"), text("t"), Null{}, text("a.swift"), std::int64_t{3}, text("m"),
           text("compile"), Null{}});
    } else if (std::string(table) == "test_failures") {
      db().run(
          "INSERT INTO test_failures\n    (project, timestamp, test_name, test_file, "
          "trigger_file,\n     error_message, framework, resolved, session_id)\nVALUES (?, ?, ?, "
          "?, ?, ?, ?, 0, ?)",
          {text("/p"), text("t"), text("testA"), Null{}, Null{}, Null{}, text("jest"), Null{}});
    }
    auto id = db().scalar("SELECT id FROM " + std::string(table) + " LIMIT 1");
    ASSERT_TRUE(id);
    EXPECT_TRUE(integerOf(*id));
  }
}

TEST_F(SchemaTest, PromotedTaskReadsBackWithTheTableDefaults) {
  db().run(
      "INSERT INTO tasks (id, skill_id, name, display_name, description, script_content, "
      "project, promoted_at, active) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1)",
      {text("T"), text("S"), text("n"), text("N"), text("d"), text("run it"), Null{},
       text("2026-01-15T14:03:07.250+0000")});
  // The insert names neither last_run nor run_count nor success_rate, so the read returns the
  // table defaults: NULL, integer 0 and the real 1.0.
  auto rows = db().query(
      "SELECT last_run, run_count, success_rate, active FROM tasks WHERE skill_id = ? AND "
      "active = 1 LIMIT 1",
      {text("S")});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(isNull(rows[0][0]));
  EXPECT_EQ(integerOf(rows[0][1]), 0);
  EXPECT_EQ(realOf(rows[0][2]), 1.0);
  EXPECT_EQ(integerOf(rows[0][3]), 1);
}

// The lookups on hot paths must be answered from an index, not by scanning the table.
TEST_F(SchemaTest, HotLookupsUseIndexes) {
  // These are lookups on hot paths. The memories queries filter or order on project, tier, id and
  // creation time, the link queries cover single and combined ends and type lists, and the rest
  // are code, failure, project and scene lookups.
  const std::string queries[] = {
      "SELECT id FROM memories WHERE project = ? AND tier != 'cold' AND deleted_at IS NULL "
      "ORDER BY last_accessed DESC LIMIT ?",
      "SELECT id, body FROM memories WHERE id != ? AND tier != 'cold' ORDER BY created_at DESC "
      "LIMIT 500",
      "SELECT id FROM memories WHERE tier = 'semantic'",
      "SELECT id FROM memories WHERE id = ? AND deleted_at IS NULL LIMIT 1",
      "SELECT COUNT(*) FROM memory_links WHERE src_id = ?",
      "SELECT COUNT(*) FROM memory_links WHERE dst_id = ?",
      "SELECT COUNT(*) FROM memory_links WHERE src_id = ? OR dst_id = ?",
      "SELECT src_id, dst_id, weight FROM memory_links WHERE src_id IN (?, ?) "
      "AND link_type IN (?, ?) UNION ALL SELECT src_id, dst_id, weight FROM memory_links "
      "WHERE dst_id IN (?, ?) AND link_type IN (?, ?)",
      "SELECT dst_id FROM memory_links WHERE src_id = ? AND link_type IN ('has_child', "
      "'contains', 'consolidates')",
      "SELECT 1 FROM memory_links WHERE dst_id = ? AND link_type = 'entity' LIMIT 40",
      "SELECT id FROM code_files WHERE project = ? AND relative_path = ?",
      "SELECT id FROM code_symbols WHERE file_id = ?",
      "SELECT id FROM code_symbols WHERE name = ?",
      "SELECT id FROM code_edges WHERE file_id = ?",
      "SELECT id FROM code_edges WHERE to_symbol = ?",
      "SELECT file_a, count FROM co_changes WHERE project = ?",
      "SELECT COUNT(*) FROM build_failures WHERE project = ? AND trigger_file = ?",
      "SELECT COUNT(*) FROM test_failures WHERE project = ? AND trigger_file = ?",
      "SELECT id FROM projects WHERE path = ? LIMIT 1",
      "SELECT memory_id FROM mem_scene_members WHERE memory_id IN (?, ?)",
      "SELECT memory_id, role FROM mem_scene_members WHERE scene_id = ? ORDER BY rowid ASC",
  };
  // Both layouts of the link table: a database made earlier may keep its rowid table.
  for (const bool rowidLinks : {false, true}) {
    // The second pass swaps in the rowid link table, so the link queries must stay indexed in that
    // layout as well.
    if (rowidLinks) useRowidLinkTable(db());
    for (const auto& query : queries) {
      SCOPED_TRACE(std::string(rowidLinks ? "rowid links: " : "") + query);
      std::string plan;
      bool fullScanOrSort = false;
      for (const auto& row : db().query("EXPLAIN QUERY PLAN " + query)) {
        // The detail text of a plan step is the last column of each row.
        const std::string step = *textOf(row.back());
        plan += step + "\n";
        // A scan in an index's order is fine; a scan of the table or a sort of its rows is not.
        if ((step.find("SCAN") != std::string::npos && step.find("USING") == std::string::npos) ||
            step.find("TEMP B-TREE") != std::string::npos) {
          fullScanOrSort = true;
        }
      }
      // At least one step must name an index with USING. No step may scan the table without an
      // index or build a temporary B-tree, which would mean sorting or grouping rows outside an
      // index.
      EXPECT_NE(plan.find("USING"), std::string::npos) << plan;
      EXPECT_FALSE(fullScanOrSort) << plan;
    }
  }
}

}  // namespace
}  // namespace nodrel::db
