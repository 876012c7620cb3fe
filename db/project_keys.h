// db/project_keys.h: every table keeps a project directory under one key
// (platform::normaliseProjectPath). Rows written before every writer did are brought to that key
// once per database, so a project stored as "/work/app/" is found as "/work/app"; so are rows a
// writer of an earlier version (a hook program not yet replaced) stores after that: triggers
// note them as they are written, and the next open by a writer migrates again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace nodrel::db {

// Rewrites the stored project paths that are absolute but not in key form, merging a `projects`
// row into the one already registered under the key (its corrections, instructions, session
// rows and context follow it). Relative paths are left as they are. Then marks the database
// done ("PRAGMA user_version") and clears the triggers' note, so later opens skip it. Runs inside
// the caller's transaction. Throws Error.
void migrateProjectKeys(Connection& connection);

// Whether migrateProjectKeys has yet to run on this database, or a row has been stored under a
// path not in key form since it last ran. Throws Error.
bool projectKeysNeedMigration(Connection& connection);

// The note table and the triggers that fill it when a row's project path is written in another
// form than its key, on each of those tables that is a plain table; nothing that is there
// already. Throws Error.
void createProjectKeyTriggers(Connection& connection);

// The note table's name, and each trigger with the table it is on, for the test of a complete
// schema.
inline constexpr std::string_view kProjectKeysNoteTable = "project_keys_pending";
struct ProjectKeyTrigger {
  std::string name;
  std::string table;
};
const std::vector<ProjectKeyTrigger>& projectKeyTriggers();

// Whether `name` is a table of the database (not a view, not missing). Throws Error.
bool isPlainTable(std::string_view name, Connection& connection);

}  // namespace nodrel::db
