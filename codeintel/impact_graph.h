// codeintel/impact_graph.h: a project's file graph as impact analysis walks it (which files
// depend directly on each file, and with what evidence), computed at the end of an ingestion
// and kept as one compact value stamped with the project's code counter, so that a fresh
// process answers from one read instead of joining every edge of the project.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codeintel/impact_edges.h"
#include "db/connection.h"
#include "db/value.h"

namespace nodrel::codeintel {

// A view over one encoded graph. Files are numbered in the order of their relative paths (byte
// order), so that sorting numbers sorts paths and only the paths an answer names are decoded.
// Every read is checked against the value's bounds: a damaged value answers nothing rather than
// reading past it.
class FileGraph {
 public:
  // Nothing when the bytes are not a graph of the format this version writes.
  static std::shared_ptr<const FileGraph> decode(std::string bytes);

  std::uint32_t fileCount() const { return files_; }

  // The number of the file with this relative path, compared exactly.
  std::optional<std::uint32_t> numberOf(std::string_view path) const;
  // Empty when the number is out of range or the value is damaged.
  std::string pathOf(std::uint32_t file) const;

  // How many files depend on the file directly, as an analysis of it alone finds them.
  std::uint32_t dependentCount(std::uint32_t file) const;
  // Whether the file has edges of its own; one without is seen by its scope only when its path
  // is given to the analysis.
  bool hasEdges(std::uint32_t file) const;

  struct Entry {
    std::uint32_t file = 0;
    bool imports = false;    // it references the file
    std::int64_t names = 0;  // its edges to names it can see the file declare, as Dependent
  };
  // The file's direct dependents in number order; false when the value is damaged.
  bool dependentsOf(std::uint32_t file, std::vector<Entry>& out) const;

  std::size_t byteSize() const { return bytes_.size(); }

 private:
  FileGraph() = default;
  std::uint32_t word(std::size_t offset) const;
  std::string_view firstPathOfBlock(std::size_t block) const;

  std::string bytes_;
  std::uint32_t files_ = 0;
  std::size_t blockOffsets_ = 0;  // where each table starts in bytes_
  std::size_t adjacencyOffsets_ = 0;
  std::size_t counts_ = 0;
  std::size_t paths_ = 0;
  std::size_t pathsEnd_ = 0;
  std::size_t adjacency_ = 0;
};

// Collects each file's direct dependents (as FileDependentsWalk finds them, named by the position
// their file was added at) and encodes the graph. The files are those of the project, each with
// its id and relative path.
class ImpactGraphBuilder {
 public:
  // Adds the project's next file. A file whose id or path is not text makes the project one the
  // graph cannot describe.
  void addFile(const db::Value& id, const db::Value& path, bool hasEdges);
  // Adds one dependent of the file added at `position`, known by the position it was added at;
  // a position never added makes the graph one it cannot describe.
  void addDependent(std::size_t position, std::size_t dependent, bool imports, std::int64_t names);

  // The encoded graph, or nothing when the files cannot be numbered by path (an id or path that
  // is not text, two files with one path) or a dependent is not one of the files.
  std::optional<std::string> encode() const;

 private:
  struct File {
    std::string path;
    bool hasEdges = false;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> dependents;  // position, evidence
  };
  std::vector<File> files_;
  bool usable_ = true;
};

// The project's file graph computed from its code rows now, with the counter it describes, or
// nothing when the rows changed while they were read or the graph cannot describe them.
// Throws db::Error.
struct BuiltImpactGraph {
  std::int64_t generation = 0;
  std::string bytes;
};
std::optional<BuiltImpactGraph> buildImpactGraph(const std::string& project,
                                                 db::Connection& connection);

// Stores the graph unless the project's counter has moved past the one it was built at, in one
// short statement. Never throws: a graph not stored costs only the next analysis its speed.
void storeImpactGraph(const std::string& project, const BuiltImpactGraph& graph,
                      db::Connection& connection);

// The end of an ingestion run. With `built` (the dependents the run found in the rows it read
// for the fragility scores, at counter `builtAt`, nothing when the rows changed meanwhile):
// stores that graph unless one of that counter is stored. Without: builds and stores one when
// the stored graph is missing or older than the project's code rows. Never throws.
void keepImpactGraph(const std::string& project, const ImpactGraphBuilder* built,
                     std::optional<std::int64_t> builtAt, db::Connection& connection);

// The stored graph when it describes the project's code rows as they are now, with the counter
// it was built at; nothing when it is missing, older or unreadable. Never throws.
struct StoredImpactGraph {
  std::int64_t generation = 0;
  std::shared_ptr<const FileGraph> graph;
};
std::optional<StoredImpactGraph> readImpactGraph(const std::string& project,
                                                 db::Connection& connection);

// Whether a graph built at `generation` is stored for the project, without reading it.
// Never throws.
bool impactGraphStoredAt(const std::string& project, std::int64_t generation,
                         db::Connection& connection);

}  // namespace nodrel::codeintel
