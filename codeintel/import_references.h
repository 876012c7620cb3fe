// codeintel/import_references.h: the project's "references" edges, derived from its "imports"
// edges after every run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/connection.h"

namespace nodrel::codeintel {

// What deriving a project's references did: the references it derived (the rows the project
// holds once it is done), the rows it added, and the project's code counter once they were
// written (nothing in a store that keeps no counters).
struct ReferenceLinks {
  std::int64_t attempts = 0;
  std::int64_t inserted = 0;
  std::optional<std::int64_t> generation;
};

// Rewrites the project's "references" edges from its "imports" edges and the names its files
// use: reads them in one snapshot, then writes the changes in short transactions, each raising
// the project's counter; derives them again when another writer changed the project's code rows
// since the snapshot. Throws db::Error when the edges or files cannot be read, or the database
// stays locked.
ReferenceLinks linkImportReferences(const std::string& project, db::Connection& connection);

}  // namespace nodrel::codeintel
