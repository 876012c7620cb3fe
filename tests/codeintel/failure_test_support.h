// tests/codeintel/failure_test_support.h: reading back what the failure recorders stored.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "tests/support/database_rows.h"

namespace nodrel::testing {

// The summary memories of a database, oldest row first.
struct StoredMemory {
  std::string id, tier, body, type;
  std::optional<std::string> project, tags, contextPath, sourceSession;
  std::int64_t importance = 0;
  std::int64_t accessCount = 0;
};

// Gives nullopt whenever db::textOf yields no string for the value, as for a NULL column.
inline std::optional<std::string> textOrNone(const db::Value& v) {
  if (const auto* s = db::textOf(v)) return *s;
  return std::nullopt;
}

// Reads every memories row; required text columns fall back to an empty string and the two counts
// to -1 when absent, while optional columns keep the absence as nullopt.
inline std::vector<StoredMemory> storedMemories(db::Connection& c) {
  std::vector<StoredMemory> out;
  for (const auto& row :
       c.query("SELECT id, tier, body, type, project, tags, context_path, source_session, "
               "importance, access_count FROM memories ORDER BY rowid")) {
    StoredMemory m;
    m.id = textOrNone(row[0]).value_or("");
    m.tier = textOrNone(row[1]).value_or("");
    m.body = textOrNone(row[2]).value_or("");
    m.type = textOrNone(row[3]).value_or("");
    m.project = textOrNone(row[4]);
    m.tags = textOrNone(row[5]);
    m.contextPath = textOrNone(row[6]);
    m.sourceSession = textOrNone(row[7]);
    m.importance = db::integerOf(row[8]).value_or(-1);
    m.accessCount = db::integerOf(row[9]).value_or(-1);
    out.push_back(std::move(m));
  }
  return out;
}

// The table name is concatenated into the SQL, so callers pass only fixed table names.
inline std::int64_t rowCount(db::Connection& c, const std::string& table) {
  return countRows("SELECT COUNT(*) FROM " + table, c);
}

}  // namespace nodrel::testing
