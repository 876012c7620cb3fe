#include "server/projects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/temp_home.h"

namespace nodrel::server {
namespace {

TEST(EnsureProject, RegistersOnceWithTheDisplayName) {
  testing::TestDatabase database;
  auto& db = database.db();
  const std::string id = ensureProject("/work/app/", db);
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(ensureProject("/work/app/", db), id);
  auto rows = db.query("SELECT id, name, path FROM projects");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (db::Row{id, std::string("app"), std::string("/work/app/")}));

  ensureProject("/", db);
  EXPECT_EQ(db.scalar("SELECT name FROM projects WHERE path = '/'"), db::Value(std::string("/")));
}

TEST(EnsureProject, ReadsBackTheRowAnotherWriterRegisteredFirst) {
  testing::TestDatabase database;
  auto& db = database.db();
  // Another program registers the path between the lookup and the insert, so the insert is
  // ignored; the id that comes back must be the stored one, not the unused new one.
  db.exec(R"sql(CREATE TRIGGER other_writer BEFORE INSERT ON projects
                WHEN NEW.id != 'P1' BEGIN
                  INSERT INTO projects (id, name, path, created_at)
                  VALUES ('P1', 'app', NEW.path, NEW.created_at);
                END)sql");
  EXPECT_EQ(ensureProject("/work/app", db), "P1");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM projects"), db::Value(std::int64_t{1}));
}

}  // namespace
}  // namespace nodrel::server
