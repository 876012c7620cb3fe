// db/data_store.h: the one door to the data store. Every program that writes opens the database
// through openDataStore, which makes the private data folder, creates the database file whole on
// a first run and brings its schema up to date, so that no caller can forget a step or a mode;
// the commands that only read go through openDataStoreToRead, which creates nothing.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "db/connection.h"

namespace nodrel::db {

// The database file, the data folder's "nodrel.db" (platform::NodrelPaths::databaseURL()).
std::filesystem::path dataStorePath();

// Opens the database for writing with `options` (`create` and `readOnly` are ignored): makes the
// data folder and its parents private to the user when missing and tightens one left open to
// others; when there is no database file, builds a complete one under a temporary name and
// moves it into place, so that no other program ever opens a file without tables; then runs
// every schema step (ensureSchema, addSurfaceColumns) that the file still lacks. A step that
// meets another program's lock is tried again until `lockWait` has passed (the options' busy
// timeout when not given). Throws Error when the folder or the file cannot be made or opened,
// or a step fails.
Connection openDataStore(const OpenOptions& options = {},
                         std::optional<std::chrono::milliseconds> lockWait = std::nullopt);

// For the commands that only read: the database opened with `options` (readOnly is set), or
// nothing when there is no file or it holds none of Nodrel's tables, as a file another program
// has only just created, or an empty one. Tightens the data folder's modes as openDataStore
// does, but creates nothing. Throws Error when the file is there and cannot be opened.
std::optional<Connection> openDataStoreToRead(OpenOptions options = {.readOnly = true});

// Whether the connection's database has the tables every reader needs (`memories` and its
// full-text index). Throws Error when the schema cannot be read.
bool hasDataStoreTables(Connection& connection);

}  // namespace nodrel::db
