// codeintel/impact_edges.h: the edge graph an impact analysis walks: the whole project's,
// read in one scan, or the part one analysis reaches, read on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "codeintel/import_resolution.h"
#include "codeintel/text_map.h"
#include "codeintel/text_numbers.h"
#include "db/connection.h"
#include "db/statement.h"

namespace nodrel::codeintel {

// A file with this many direct dependents is flagged as high-impact.
inline constexpr std::int64_t kHighImpactInboundEdges = 21;
// The whole graph is read once a dependency frontier holds an eighth of the project's files, or
// the dependents whose names were not read yet a quarter: past those shares, reading the files
// by index costs more than one scan of every edge (measured on Go's standard library, where most
// names are declared in many files, and on a TypeScript tree of import references).
inline constexpr std::size_t kWalkedShareOfFrontier = 8;
inline constexpr std::size_t kWalkedShareOfDependents = 4;

using Ids = std::vector<std::string>;
using PathsByID = std::unordered_map<std::string, std::string>;

// A file that depends on some files of a frontier, with the evidence for it.
struct Dependent {
  std::string id;
  bool imports = false;    // it references a frontier file
  std::int64_t names = 0;  // its edges to names it can see a frontier file declare
  friend bool operator==(const Dependent&, const Dependent&) = default;
};

// The whole edge graph of the project, read in one scan. Files and targets are numbered as they
// are first met, so each text is kept once however many edges carry it.
class ProjectEdges {
 public:
  ProjectEdges(const std::string& project, db::Connection& connection);

  // The files that depend on a frontier file, other than the frontier files, in the order
  // first found: those that reference one, and those with an edge to a name that a frontier file
  // declares where they can see it (they reference that file, or share its implicit scope).
  // `paths` gives the paths of frontier files that have no edges of their own.
  std::vector<Dependent> dependentsOf(const Ids& frontier, const PathsByID& paths) const;

  // The relative paths of files that have edges, in the order of `ids`; a file without edges
  // or with a path that is not text adds nothing.
  std::vector<std::string> pathsOf(const Ids& ids) const {
    std::vector<std::string> paths;
    for (const auto& id : ids) {
      if (auto number = files_.find(id); number && paths_[*number]) {
        paths.push_back(*paths_[*number]);
      }
    }
    return paths;
  }

  // Whether the file has edges of its own, so that its scope is known without its path.
  bool hasEdges(std::string_view id) const { return files_.find(id).has_value(); }

  // The files that have edges, numbered from 0 in the order they were met.
  std::size_t fileCount() const { return files_.size(); }
  std::optional<std::uint32_t> numberOf(std::string_view id) const { return files_.find(id); }
  std::string_view idOf(std::uint32_t number) const { return files_.textOf(number); }

  // How many edges the project's files have, whatever their target: counted in the same scan.
  std::int64_t edgeCount() const { return edgeCount_; }

  // How many files depend on the file: its direct dependents, as dependentsOf finds them. `path`:
  // the file's own, which tells its scope when it has no edges.
  std::int64_t inboundDependents(const std::string& file,
                                 const std::optional<std::string>& path = std::nullopt) const {
    PathsByID paths;
    if (path) paths.emplace(file, *path);
    return static_cast<std::int64_t>(dependentsOf({file}, paths).size());
  }

 private:
  std::uint32_t fileNumber(std::string_view id, std::optional<std::string_view> path) {
    const auto number = files_.add(id);
    if (number < paths_.size()) return number;
    paths_.push_back(path ? std::optional<std::string>(*path) : std::nullopt);
    scopes_.push_back(path ? implicitScopeOf(*path) : std::nullopt);
    scopeNumbers_.push_back(scopes_.back() ? scopeNumber(*scopes_.back()) : kNoScope);
    return number;
  }

  static constexpr std::uint32_t kNoScope = 0;
  std::uint32_t scopeNumber(std::string_view scope) {
    const auto next = static_cast<std::uint32_t>(scopeIndex_.size() + 1);
    return scopeIndex_.try_emplace(std::string(scope), next).first->second;
  }

  // The project files of the edges to a target: an entry per edge, and one per name for a
  // reference derived from used names, in the order of the edges.
  std::span<const std::uint32_t> filesByTarget(std::uint32_t target) const {
    return std::span<const std::uint32_t>(targetFiles_)
        .subspan(targetStarts_[target], targetStarts_[target + 1] - targetStarts_[target]);
  }

  // The project files that reference file `id`, as filesByTarget.
  std::span<const std::uint32_t> referencing(std::string_view id) const;

  TextNumbers files_;  // the ids of the files with edges
  std::vector<std::optional<std::string>> paths_;
  TextNumbers targets_;
  // The entries of target t lie in targetFiles_ from targetStarts_[t] to targetStarts_[t + 1]:
  // one array for all targets, filled once the scan has counted them.
  std::vector<std::size_t> targetStarts_;
  std::vector<std::uint32_t> targetFiles_;
  // File id to the numbers of the edge targets it declares, sorted, without repeats.
  TextViewMap<std::vector<std::uint32_t>> declaredTargets_;
  std::vector<std::optional<std::string>> scopes_;  // by file number (implicitScopeOf)
  // The same scopes numbered from 1, so that a walk compares numbers; kNoScope for none.
  std::vector<std::uint32_t> scopeNumbers_;
  TextViewMap<std::uint32_t> scopeIndex_;
  std::int64_t edgeCount_ = 0;

  friend class FileDependentsWalk;
};

// What analyses of one project have read of its edge graph: the names some files declare and
// the edges that point at some targets, each read at most once, or the whole graph once an
// analysis reached a large share of the project. A caller that lives long keeps it between
// analyses while the project's code rows stay as they were read (code_generation.h).
struct EdgeReads {
  std::optional<std::size_t> projectFiles;
  // Set once an analysis reaches enough of the project to read all of it; answers from then on.
  std::shared_ptr<const ProjectEdges> whole;
  std::vector<std::string> files;
  std::vector<std::optional<std::string>> paths;
  std::vector<std::optional<std::string>> scopes;  // by file number (implicitScopeOf)
  std::unordered_map<std::string, std::uint32_t> fileIndex;
  // File id to the names it declares, sorted, without repeats; present once read.
  std::unordered_map<std::string, std::vector<std::string>> names;
  // Target to the project files of the edges that point at it; present once read.
  std::unordered_map<std::string, std::vector<std::uint32_t>> edgesTo;
};

// The part of the project's edge graph that one analysis reaches, read on demand in batches
// into its EdgeReads. A change near the leaves reads a few rows instead of every edge of the
// project. Reaching files by index costs several times what a scan costs per row, so once the
// analysis reaches a large share of the project's files it reads the whole graph in one scan
// instead; both give the same answers.
class EdgeGraph {
 public:
  // Prepares its statements at once, so that tables it cannot read fail the analysis whether or
  // not any file resolves. Reads kept from earlier analyses of the project (with the same code
  // rows) are answered from memory; what this one reads is added to them.
  EdgeGraph(const std::string& project, db::Connection& connection,
            std::shared_ptr<EdgeReads> kept = nullptr);

  // The whole graph, when an analysis read it.
  const std::shared_ptr<const ProjectEdges>& whole() const { return reads_->whole; }

  // As ProjectEdges::dependentsOf.
  std::vector<Dependent> dependentsOf(const Ids& frontier, const PathsByID& paths);

  // The relative paths of files that have edges, in the order of `ids`; a file without edges
  // or with a path that is not text adds nothing.
  std::vector<std::string> pathsOf(const Ids& ids) const {
    if (reads_->whole) return reads_->whole->pathsOf(ids);
    std::vector<std::string> paths;
    for (const auto& id : ids) {
      if (auto it = reads_->fileIndex.find(id);
          it != reads_->fileIndex.end() && reads_->paths[it->second]) {
        paths.push_back(*reads_->paths[it->second]);
      }
    }
    return paths;
  }

  // For each file, how many files depend on it directly, as dependentsOf finds them; in the
  // order of `files`.
  std::vector<std::int64_t> inboundDependents(const Ids& files);

 private:
  std::uint32_t fileIndex(const std::string& id, const db::Value& path);

  // Fills the names read for the files not read yet: their declared names without repeats.
  void readNames(const Ids& files);

  // Fills the edges read for the targets not read yet: the project files of their edges, one
  // entry per edge.
  void readEdgesTo(const Ids& targets);

  std::size_t projectFileCount();

  // Reads the whole graph once an analysis reaches past the shares above; the rows read by
  // index are then no longer needed.
  void readWhole();

  const std::string& project_;
  db::Connection& db_;
  db::Statement selectNames_;
  db::Statement selectEdgesTo_;
  std::shared_ptr<EdgeReads> reads_;
};

}  // namespace nodrel::codeintel
