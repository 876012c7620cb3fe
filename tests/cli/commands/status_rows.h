// tests/cli/commands/status_rows.h: the rows `nodrel status` and `nodrel statusline` count.
#pragma once

#include <string>

#include "db/connection.h"

namespace nodrel::testing {

// Inserts one memory row with the fixed body 'b'. The project defaults to /elsewhere. When deleted
// is true, deleted_at gets a fixed timestamp, which the status tests count as forgotten; otherwise
// it is NULL.
inline void addMemory(db::Connection& db, const std::string& id, const std::string& tier,
                      const std::string& project = "/elsewhere", bool deleted = false) {
  db.run("INSERT INTO memories (id, tier, body, project, deleted_at) VALUES (?, ?, 'b', ?, ?)",
         {db::text(id), db::text(tier), db::text(project),
          deleted ? db::text("2026-01-01T00:00:00.000+0000") : db::Value(db::Null{})});
}

// The name is stored both as the row id and as the project name, so tests register each project
// under a distinct name.
inline void addProject(db::Connection& db, const std::string& path, const std::string& name) {
  db.run("INSERT INTO projects (id, name, path) VALUES (?, ?, ?)",
         {db::text(name), db::text(name), db::text(path)});
}

}  // namespace nodrel::testing
