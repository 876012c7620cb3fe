// tests/support/database_rows.h: reading back what a database holds.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace nodrel::testing {

// Every object of the schema with its SQL, so that two states can be compared whole.
inline std::vector<db::Row> schemaDump(db::Connection& connection) {
  return connection.query(
      "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
}

// The integer a counting statement answers; -1 when it answers none.
inline std::int64_t countRows(std::string_view sql, db::Connection& connection,
                              std::initializer_list<db::Value> bindings = {}) {
  const auto value = connection.scalar(sql, bindings);
  return value ? db::integerOf(*value).value_or(-1) : -1;
}

// A test's own row for each item, as `Row::of` reads it, so that a list compares whole.
template <class Row, class Item>
std::vector<Row> rowsOf(const std::vector<Item>& items) {
  std::vector<Row> rows;
  for (const auto& item : items) rows.push_back(Row::of(item));
  return rows;
}

}  // namespace nodrel::testing
