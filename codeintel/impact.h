// codeintel/impact.h: what a change to some files of an ingested project affects: dependents
// up to the third remove, blast radius and risk level, co-change partners, high-impact
// warnings, the most fragile files and predicted risks; and the report's Markdown.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codeintel/fragility.h"  // fetchTopFragileFiles
#include "codeintel/report_records.h"
#include "db/connection.h"

namespace nodrel::codeintel {

// What analyses read of the graphs of the projects analysed last (the project's stored file
// graph, impact_graph.h, and EdgeReads: the edge rows they reached, or the whole edge graph),
// kept by a caller that lives long (the server), so that an analysis reads neither again. Kept
// graphs answer only while the project's code counter (code_generation.h) is the one they were
// read at, so ingestion by any connection drops them. Not for use by two threads at once.
class ImpactGraphCache {
 public:
  ImpactGraphCache();
  ~ImpactGraphCache();
  ImpactGraphCache(const ImpactGraphCache&) = delete;
  ImpactGraphCache& operator=(const ImpactGraphCache&) = delete;

  void clear();
  std::size_t size() const { return graphs_.size(); }  // graphs kept

 private:
  friend ImpactReport analyzeImpact(std::string_view, const std::vector<std::string>&,
                                    db::Connection&, ImpactGraphCache*);
  static constexpr std::size_t kKeptProjects = 2;
  struct Graph;
  std::vector<std::unique_ptr<Graph>> graphs_;  // most recently kept first
};

// `project` is normalised as ingestion stores it. Each changed path may be relative to the
// project root, a trailing part of such a path at a "/" boundary, a bare file name, or an
// absolute path under the root; it resolves by exact match first, then by suffix, then by file
// name, and empty paths are ignored. Reads only. Throws db::Error when a query fails; a failure
// of the top-fragile query or of one file's predictions only leaves those entries out.
// The dependents come from the project's stored file graph while it describes the code rows as
// they are (the edges are read only for the evidence of several changed files whose direct
// dependents are cut), else from the edges. With a cache, the graphs are taken from it, or read
// and kept there. The report is the same every way.
ImpactReport analyzeImpact(std::string_view project, const std::vector<std::string>& changedPaths,
                           db::Connection& connection, ImpactGraphCache* cache = nullptr);

// How many entries of each list an answer shows, so that the answer fits what a host accepts
// whatever was asked; a cut list is followed by the number of entries left out.
inline constexpr std::size_t kChangedFilesNamed = 10;
struct ImpactShown {
  std::size_t changedFiles = kChangedFilesNamed;  // named in the text; the JSON lists more
  std::size_t notIndexed = 10;
  std::size_t dependents = 25;  // direct ones first, as the report's own cut
  std::size_t warnings = 10;
  std::size_t fragileFiles = 10;
  std::size_t predictions = 25;
};

// The report as Markdown; lines joined by "\n", always ending with one. Never fails.
std::string impactMarkdown(const ImpactReport& report, const ImpactShown& shown = {});

}  // namespace nodrel::codeintel
