#include "db/row_inserts.h"

#include <sqlite3.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/connection.h"
#include "db/error.h"

namespace nodrel::db {
namespace {

constexpr std::string_view kCreate =
    "CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT NOT NULL, b, c);"
    "CREATE INDEX t_a ON t(a);";

// A text with NUL bytes inside, as names and lists may hold.
std::string textOf(int i) {
  return std::string("a\0", 2) + std::to_string(i) + std::string("\0z", 2);
}

std::vector<Row> rowsOf(Connection& db) {
  return db.query("SELECT id, a, b, c FROM t ORDER BY id");
}

// Whatever the count, the rows go in in order, with the ids one insert each gives, every
// storage class kept, and the changes counted.
TEST(RowInserts, RowsGoInInOrderWithTheIdsOfSingleInserts) {
  for (int count : {0, 1, 3, 4, 5, 9, 40}) {
    SCOPED_TRACE(count);
    auto db = Connection::openInMemory();
    db.exec(kCreate);
    db.run("INSERT INTO t (id, a) VALUES (7, 'before')");
    RowInserts rows(db, "INSERT INTO t (a, b, c)", 3, 4);
    int changed = 0;
    for (int i = 0; i < count; ++i) {
      changed += rows.add(textOf(i), std::int64_t{i}, i % 2 ? Value(Null{}) : Value(0.5 + i));
    }
    changed += rows.flush();
    EXPECT_EQ(changed, count);
    const auto stored = rowsOf(db);
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(count) + 1);
    for (int i = 0; i < count; ++i) {
      const Row& row = stored[static_cast<std::size_t>(i) + 1];
      EXPECT_EQ(row[0], Value(std::int64_t{8 + i}));
      EXPECT_EQ(row[1], Value(textOf(i)));
      EXPECT_EQ(row[2], Value(std::int64_t{i}));
      EXPECT_EQ(row[3], i % 2 ? Value(Null{}) : Value(0.5 + i));
    }
    EXPECT_EQ(rows.flush(), 0);
  }
}

// A statement that fails writes none of its rows and leaves them waiting; written one by one,
// only the bad row is refused, and a discarded row is never written.
TEST(RowInserts, AFailedStatementLeavesItsRowsForOneByOneOrDiscard) {
  auto db = Connection::openInMemory();
  db.exec(kCreate);
  RowInserts rows(db, "INSERT INTO t (a, b, c)", 3, 8);
  rows.add(std::string("one"), Null{}, Null{});
  rows.add(Null{}, Null{}, Null{});  // refused: a is NOT NULL
  rows.add(std::string("three"), Null{}, Null{});
  EXPECT_THROW(rows.flush(), Error);
  EXPECT_TRUE(rowsOf(db).empty());
  std::vector<int> refused;
  EXPECT_EQ(rows.flushEach([&](const Error& error) { refused.push_back(error.code() & 0xff); }), 2);
  EXPECT_EQ(refused, std::vector<int>{SQLITE_CONSTRAINT});
  const auto stored = rowsOf(db);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0][1], Value(std::string("one")));
  EXPECT_EQ(stored[1][1], Value(std::string("three")));

  rows.add(std::string("dropped"), Null{}, Null{});
  rows.discard();
  rows.add(std::string("kept"), Null{}, Null{});
  EXPECT_EQ(rows.flush(), 1);
  EXPECT_EQ(db.scalar("SELECT group_concat(a, ',') FROM (SELECT a FROM t ORDER BY id)"),
            Value(std::string("one,three,kept")));
}

}  // namespace
}  // namespace nodrel::db
