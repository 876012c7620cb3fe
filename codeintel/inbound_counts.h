// codeintel/inbound_counts.h: how many files of a project depend on each of its files, with the
// project's files and the counts of its rows, read once so that the fragility scores and the
// stored summary of a run share one pass over the code tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/value.h"

namespace nodrel::codeintel {

struct ProjectCodeFile {
  std::int64_t rowid = 0;
  db::Value id;
  db::Value relativePath;
  std::optional<double> storedScore;  // nothing while the file was never scored
  // The files that depend on it directly, as an impact analysis of it lists them.
  std::int64_t inbound = 0;
};

struct ProjectCodeCounts {
  // The project's code counter before and after the rows were read; the rows are one state of
  // the project only when the two are equal (every write of code rows raises it).
  std::optional<std::int64_t> generation;
  std::vector<ProjectCodeFile> files;        // every code file of the project, in database order
  std::int64_t totalSymbols = 0;             // of the project's files
  std::int64_t totalEdges = 0;               // of the project's files, whatever their target
  std::optional<std::string> lastIngestion;  // the latest `last_parsed`, when it is text
};

class ImpactGraphBuilder;

// Reads the project's files, edges and the symbols those edges name. With `graph`, each file's
// dependents, found for its count, are given to it as well. Throws db::Error.
ProjectCodeCounts readProjectCodeCounts(const std::string& project, db::Connection& connection,
                                        ImpactGraphBuilder* graph = nullptr);

}  // namespace nodrel::codeintel
