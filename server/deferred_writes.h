// server/deferred_writes.h: writing the rows the reads left waiting (MCPServer::deferredRows)
// when the write lock allows: after each call, while the server waits for its next line, and
// before it exits.
#pragma once

#include "server/mcp_server.h"

namespace nodrel::server {

enum class LockWait {
  None,         // only if the lock is free at once (or so many rows wait that the read must)
  BusyTimeout,  // as long as a write would wait for it
};

// Writes what waits; true when nothing is left waiting. A row that cannot be written for a
// reason other than the lock is dropped with a "[nodrel:audit] insert failed: " line.
bool writeDeferredRows(MCPServer& server, LockWait wait);

// When the server starts: what an earlier server left in store::deferredRowsPath().
void writeDeferredRowsAtStart(MCPServer& server);

// Before the server exits: what the lock does not let in now goes to store::deferredRowsPath(),
// for the next server, rather than keep the host waiting for the lock.
void writeDeferredRowsBeforeExit(MCPServer& server);

}  // namespace nodrel::server
