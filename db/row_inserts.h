// db/row_inserts.h: rows for one INSERT, written many to a statement.
// Each run of a statement opens its cursors on the table and on every index, and closes them
// again; a statement that takes many rows keeps them open, so rows that come in key order
// append to a b-tree without a walk from its root, and the statement's setup is paid once per
// statement rather than per row. Rows go in in the order they were added, and take the row ids
// that one statement each would have given them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "db/error.h"
#include "db/statement.h"
#include "db/value.h"

namespace nodrel::db {

class RowInserts {
 public:
  // `head` is the statement before its values ("INSERT INTO t (a, b)"); a row has `columns`
  // values, and a statement takes up to `rowsPerStatement` rows.
  RowInserts(Connection& connection, std::string head, int columns, int rowsPerStatement = 32);

  // Adds a row of `columns` values; writes the rows waiting once they fill a statement. Returns
  // the rows that write changed (0 while the row only waits). Throws what flush() throws. The
  // values are moved in where they can be: a large first ingestion adds millions of texts, and
  // a copy of each cost as much as binding it.
  template <typename... Values>
  int add(Values&&... row) {
    (waiting_.emplace_back(std::forward<Values>(row)), ...);
    return waitingRows() >= rowsPerStatement_ ? flush() : 0;
  }
  // Writes every row waiting in one statement. Returns the rows changed. Throws Error when the
  // statement fails: SQLite then wrote none of its rows, and they still wait.
  int flush();
  // Writes the rows waiting one statement each, so that a row that fails fails alone: `failed`
  // is called with each such row's error and may rethrow it (the rows after it then wait no
  // longer). Returns the rows changed.
  int flushEach(const std::function<void(const Error&)>& failed);
  // Forgets the rows waiting, as when the transaction they were meant for rolled back.
  void discard() { waiting_.clear(); }

 private:
  std::size_t waitingRows() const { return waiting_.size() / columns_; }
  Statement& statementFor(std::size_t rows);
  // Binds the rows waiting to `stmt`, in place.
  void bindWaiting(Statement& stmt);

  Connection& connection_;
  std::string head_;
  std::size_t columns_;
  std::size_t rowsPerStatement_;
  std::vector<Value> waiting_;
  std::vector<std::optional<Statement>> byRows_;  // prepared on first use, by row count
};

}  // namespace nodrel::db
