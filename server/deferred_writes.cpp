#include "server/deferred_writes.h"

#include <exception>
#include <string>
#include <vector>

#include "db/error.h"
#include "db/unsynced_commits.h"
#include "server/log.h"

namespace nodrel::server {
bool writeDeferredRows(MCPServer& server, LockWait wait) {
  store::DeferredRows& rows = server.deferredRows();
  if (rows.empty()) return true;
  db::Connection& connection = server.db();
  const int timeout = connection.busyTimeout();
  const bool tryOnce = wait == LockWait::None && !rows.full();
  if (tryOnce) connection.setBusyTimeout(0);
  std::vector<std::string> dropped;
  try {
    // These rows record what reads did, and a read's caller may be waiting for them: a loaded
    // disk can hold a synced commit for a tenth of a second. Only a crash of the machine could
    // cost them.
    db::UnsyncedCommits unsynced(connection);
    rows.flush(connection, &dropped);
  } catch (const db::Error& error) {
    if (!error.isBusyOrLocked())
      logLine(std::string("[nodrel:audit] insert failed: ") + error.what());
  } catch (const std::exception& error) {
    logLine(std::string("[nodrel:audit] insert failed: ") + error.what());
  }
  if (tryOnce) connection.setBusyTimeout(timeout);
  for (const std::string& why : dropped) logLine("[nodrel:audit] insert failed: " + why);
  return rows.empty();
}

void writeDeferredRowsAtStart(MCPServer& server) {
  try {
    server.deferredRows().takeSpilled(store::deferredRowsPath());
  } catch (const std::exception& error) {
    logLine(std::string("[nodrel:audit] ") + store::deferredRowsPath().string() +
            " not read: " + error.what());
  }
  writeDeferredRows(server, LockWait::None);
}

void writeDeferredRowsBeforeExit(MCPServer& server) {
  server.db().beginCall();
  if (writeDeferredRows(server, LockWait::None)) return;
  const std::size_t waiting = server.deferredRows().size();
  try {
    server.deferredRows().spill(store::deferredRowsPath());
  } catch (const std::exception& error) {
    logLine("[nodrel:audit] " + std::to_string(waiting) + " rows not written: " + error.what());
  }
}

}  // namespace nodrel::server
