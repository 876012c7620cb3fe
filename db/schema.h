// db/schema.h: the companion schema, every table, column and index that the two programs'
// statements read or write. `nodrel-app init` and the tests create the database with it; the
// server and the writing commands complete a database that lacks some of its tables.
#pragma once

#include "db/connection.h"

namespace nodrel::db {

// Creates whatever is missing; on an existing database it changes nothing and loses nothing.
// Throws Error.
void createSchema(Connection& connection);

// createSchema when any of its tables is missing, as a writer from the start so that two
// programs meeting a fresh file wait for each other on the busy timeout; a complete database
// costs one read of the schema and is left as it is. Throws Error.
void ensureSchema(Connection& connection);

// The `surface` columns the server's writes fill in corrections and standing_instructions, which
// createSchema makes without them; added as a writer when missing, and a database that has them
// costs two reads. Throws Error.
void addSurfaceColumns(Connection& connection);

// Drops the code indexes a store made by an earlier version may carry and no statement needs,
// and puts the narrower index of symbols by name in place of the wider one. Left to the
// ingestion, not done at open: on a large code index either takes longer than a hook may wait.
// A store without them costs one read of the schema. Throws Error.
void dropRetiredCodeIndexes(Connection& connection);

// The tables createSchema makes, for the status report and tests.
const std::vector<std::string>& schemaTableNames();

}  // namespace nodrel::db
