/*
 * Values wait in one flat vector, row after row, until flush writes them through a statement
 * prepared for exactly that many rows and cached by count. flushEach writes them one row at a time
 * instead, so a row that fails is reported alone.
 */
#include "db/row_inserts.h"

#include <utility>
#include <variant>

namespace nodrel::db {

// byRows_ has one slot per row count from 0 to rowsPerStatement, so a count indexes its statement
// directly.
RowInserts::RowInserts(Connection& connection, std::string head, int columns, int rowsPerStatement)
    : connection_(connection),
      head_(std::move(head)),
      columns_(static_cast<std::size_t>(columns)),
      rowsPerStatement_(static_cast<std::size_t>(rowsPerStatement)),
      byRows_(rowsPerStatement_ + 1) {
  waiting_.reserve(columns_ * rowsPerStatement_);
}

// With columns 2 and rows 3, the text is head + " VALUES (?, ?), (?, ?), (?, ?)", prepared once
// and reused.
Statement& RowInserts::statementFor(std::size_t rows) {
  auto& slot = byRows_[rows];
  if (!slot) {
    std::string row = "(";
    for (std::size_t column = 0; column < columns_; ++column) row += column ? ", ?" : "?";
    row += ")";
    std::string sql = head_ + " VALUES ";
    for (std::size_t at = 0; at < rows; ++at) {
      if (at) sql += ", ";
      sql += row;
    }
    slot.emplace(connection_.prepare(sql));
  }
  return *slot;
}

void RowInserts::bindWaiting(Statement& stmt) {
  for (std::size_t at = 0; at < waiting_.size(); ++at) {
    const Value& value = waiting_[at];
    const int position = static_cast<int>(at) + 1;
    // The rows stay put until the statement is reset: their texts need no copy.
    if (const auto* text = std::get_if<std::string>(&value)) {
      stmt.bindTextView(position, *text);
    } else {
      stmt.bind(position, value);
    }
  }
}

int RowInserts::flush() {
  const std::size_t rows = waitingRows();
  if (rows == 0) return 0;
  auto& stmt = statementFor(rows);
  try {
    bindWaiting(stmt);
    const int changed = stmt.run();
    stmt.reset();
    waiting_.clear();
    return changed;
  } catch (...) {
    // On failure, reset before rethrowing; waiting_ is left as it was, so the rows still wait.
    stmt.reset();
    throw;
  }
}

int RowInserts::flushEach(const std::function<void(const Error&)>& failed) {
  // Rows are moved out because flush consumes waiting_; each pass loads one row and flushes it.
  std::vector<Value> rows = std::move(waiting_);
  waiting_.clear();
  int changed = 0;
  for (std::size_t first = 0; first < rows.size(); first += columns_) {
    waiting_.assign(rows.begin() + static_cast<std::ptrdiff_t>(first),
                    rows.begin() + static_cast<std::ptrdiff_t>(first + columns_));
    try {
      changed += flush();
    } catch (const Error& error) {
      // Cleared before `failed` runs, so a rethrow leaves nothing waiting.
      waiting_.clear();
      failed(error);
    }
  }
  waiting_.clear();
  return changed;
}

}  // namespace nodrel::db
