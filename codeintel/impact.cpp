#include "codeintel/impact.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "codeintel/co_changes.h"
#include "codeintel/code_generation.h"
#include "codeintel/impact_edges.h"
#include "codeintel/impact_graph.h"
#include "codeintel/impact_paths.h"
#include "codeintel/ingestion.h"
#include "codeintel/predictive_risk.h"

namespace nodrel::codeintel {
namespace {

constexpr int kDependencyLevels = 3;
constexpr std::size_t kListedDependents = 25;
constexpr std::int64_t kMediumRiskRadius = 6;
constexpr std::int64_t kHighRiskRadius = 16;
// The files changed together most often say best what a change will touch next; even a
// single shared commit is evidence for a file with a short history, but a core file of a long
// history has hundreds of partners, so only the strongest are listed.
constexpr std::size_t kListedPartners = 10;
constexpr std::int64_t kTopFragileCount = 3;
// More warnings than this bury the answer; the files most depended on come first.
constexpr std::size_t kListedWarnings = 10;
// More changed files than the answer's text names are ordered by how much depends on them.
constexpr std::size_t kChangedFilesByName = kChangedFilesNamed;

std::vector<std::string> coChangePartners(const std::string& project,
                                          const std::vector<std::string>& changed,
                                          db::Connection& connection) {
  // Each partner with the most times it changed together with one of the files.
  std::unordered_map<std::string, std::int64_t> partners;
  for (auto& row : fetchCoChangePartners(project, changed, connection)) {
    const std::int64_t count = row.count.value_or(0);
    auto [partner, added] = partners.try_emplace(std::move(row.path), count);
    if (!added) partner->second = std::max(partner->second, count);
  }
  for (const auto& path : changed) partners.erase(path);
  std::vector<std::pair<std::string, std::int64_t>> ordered(partners.begin(), partners.end());
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  if (ordered.size() > kListedPartners) ordered.resize(kListedPartners);
  std::vector<std::string> paths;
  paths.reserve(ordered.size());
  for (auto& [path, count] : ordered) paths.push_back(std::move(path));
  return paths;
}

RiskLevel riskForBlastRadius(std::int64_t radius) {
  if (radius >= kHighRiskRadius) return RiskLevel::High;
  if (radius >= kMediumRiskRadius) return RiskLevel::Medium;
  return RiskLevel::Low;
}

Ids withoutRepeats(const Ids& ids) {
  Ids out;
  std::unordered_set<std::string> seen;
  for (const auto& id : ids) {
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

// A direct dependent of several changed files together, with its evidence as the edges give it.
struct DirectEvidence {
  std::string path;
  bool imports = false;
  std::int64_t names = 0;
};
using DirectEvidenceOf = std::function<std::vector<DirectEvidence>(const Ids&, const PathsByID&)>;

// The dependents part of a report, from either graph.
struct DependentLists {
  // The changed files' paths, those most depended on first beyond the few an answer names.
  std::vector<std::string> changed;
  std::vector<std::string> direct;
  std::vector<std::string> transitive;
  std::int64_t blastRadius = 0;
  std::int64_t truncated = 0;
  std::vector<std::string> warnings;
};

// Cuts the direct dependents (ranked, strongest first) and the transitive ones (in path order)
// to the listed count, direct ones first; returns how many were left out.
template <class Direct, class Transitive>
std::int64_t cutToListed(std::vector<Direct>& ranked, std::vector<Transitive>& transitive) {
  const std::size_t listed = ranked.size() + transitive.size();
  if (listed <= kListedDependents) return 0;
  if (ranked.size() >= kListedDependents) {
    ranked.resize(kListedDependents);
    transitive.clear();
  } else {
    transitive.resize(kListedDependents - ranked.size());
  }
  return static_cast<std::int64_t>(listed - kListedDependents);
}

std::string warningText(const std::string& path, std::int64_t count) {
  return path + " has " + std::to_string(count) +
         " inbound dependencies — high-impact file, review carefully";
}

DependentLists fromEdgeGraph(Ids ids, EdgeGraph& edges, db::Connection& connection) {
  DependentLists lists;
  // Beyond the few an answer names in its text, the files most depended on come first, so that
  // a cut list of thousands of changed files still names those that matter.
  if (ids.size() > kChangedFilesByName) {
    const auto counts = edges.inboundDependents(ids);
    std::vector<std::size_t> order(ids.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return counts[a] > counts[b]; });
    Ids ordered;
    ordered.reserve(ids.size());
    for (auto i : order) ordered.push_back(std::move(ids[i]));
    ids = std::move(ordered);
  }
  lists.changed = relativePathForFileID(ids, connection);
  // The changed files' own paths tell which scope sees them, edges or none.
  PathsByID changedPathsByID;
  if (lists.changed.size() == ids.size()) {
    for (std::size_t i = 0; i < ids.size(); ++i) changedPathsByID[ids[i]] = lists.changed[i];
  }

  std::unordered_set<std::string> visited(ids.begin(), ids.end());
  std::vector<Ids> levels;
  std::vector<Dependent> direct;  // the first level, with its evidence
  Ids frontier = ids;
  for (int level = 0; level < kDependencyLevels; ++level) {
    Ids fresh;
    for (auto& dependent : edges.dependentsOf(frontier, changedPathsByID)) {
      if (visited.contains(dependent.id)) continue;
      fresh.push_back(dependent.id);
      if (level == 0) direct.push_back(std::move(dependent));
    }
    if (fresh.empty()) break;
    visited.insert(fresh.begin(), fresh.end());
    levels.push_back(fresh);
    frontier = std::move(fresh);
  }
  Ids directIds = levels.empty() ? Ids{} : withoutRepeats(levels[0]);
  Ids transitiveIds;
  for (std::size_t i = 1; i < levels.size(); ++i) {
    transitiveIds.insert(transitiveIds.end(), levels[i].begin(), levels[i].end());
  }
  transitiveIds = withoutRepeats(transitiveIds);
  auto transitive = edges.pathsOf(transitiveIds);

  Ids dependents = directIds;
  dependents.insert(dependents.end(), transitiveIds.begin(), transitiveIds.end());
  dependents = withoutRepeats(dependents);
  lists.blastRadius = static_cast<std::int64_t>(dependents.size());

  // Direct dependents with their paths, the strongest first: an import of a changed file, then
  // the most names used, then path order.
  struct Ranked {
    std::string path;
    bool imports = false;
    std::int64_t names = 0;
  };
  std::vector<Ranked> ranked;
  for (const auto& dependent : direct) {
    for (auto& path : edges.pathsOf({dependent.id})) {
      ranked.push_back({std::move(path), dependent.imports, dependent.names});
    }
  }
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.imports != b.imports) return a.imports;
    if (a.names != b.names) return a.names > b.names;
    return a.path < b.path;
  });
  std::sort(transitive.begin(), transitive.end());
  lists.truncated = cutToListed(ranked, transitive);
  for (auto& entry : ranked) lists.direct.push_back(std::move(entry.path));
  std::sort(lists.direct.begin(), lists.direct.end());
  lists.transitive = std::move(transitive);

  const auto counts = edges.inboundDependents(dependents);
  std::vector<std::pair<std::int64_t, std::string>> flagged;
  for (std::size_t i = 0; i < dependents.size(); ++i) {
    if (counts[i] < kHighImpactInboundEdges) continue;
    // Every dependent has edges, so its path is known from reading them.
    for (auto& path : edges.pathsOf({dependents[i]}))
      flagged.emplace_back(counts[i], std::move(path));
  }
  std::sort(flagged.begin(), flagged.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  if (flagged.size() > kListedWarnings) flagged.resize(kListedWarnings);
  for (const auto& [count, path] : flagged) lists.warnings.push_back(warningText(path, count));
  return lists;
}

// The same from the project's stored file graph, reading only the changed files' paths and
// walking no edge; nothing when the graph cannot answer for these files (a path it does not
// hold), and the edges answer instead. `evidenceFrom` reads the direct dependents' evidence of
// several changed files together, which the graph keeps per file only.
std::optional<DependentLists> fromFileGraph(Ids ids, const FileGraph& graph,
                                            db::Connection& connection,
                                            const DirectEvidenceOf& evidenceFrom) {
  DependentLists lists;
  auto changed = relativePathForFileID(ids, connection);
  if (changed.size() != ids.size()) return std::nullopt;
  std::vector<std::uint32_t> numbers;
  numbers.reserve(ids.size());
  for (const auto& path : changed) {
    const auto number = graph.numberOf(path);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  std::vector<FileGraph::Entry> entries;
  // As the edges count them: a file without edges of its own is seen by its scope only when its
  // path is given, and counting gives none.
  auto inboundCount = [&](std::uint32_t file) -> std::optional<std::int64_t> {
    if (graph.hasEdges(file)) return graph.dependentCount(file);
    entries.clear();
    if (!graph.dependentsOf(file, entries)) return std::nullopt;
    return std::count_if(entries.begin(), entries.end(),
                         [](const FileGraph::Entry& entry) { return entry.imports; });
  };
  if (ids.size() > kChangedFilesByName) {
    std::vector<std::int64_t> counts;
    counts.reserve(ids.size());
    for (auto number : numbers) {
      const auto count = inboundCount(number);
      if (!count) return std::nullopt;
      counts.push_back(*count);
    }
    std::vector<std::size_t> order(ids.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return counts[a] > counts[b]; });
    Ids orderedIds;
    std::vector<std::string> orderedPaths;
    std::vector<std::uint32_t> orderedNumbers;
    for (auto i : order) {
      orderedIds.push_back(std::move(ids[i]));
      orderedPaths.push_back(std::move(changed[i]));
      orderedNumbers.push_back(numbers[i]);
    }
    ids = std::move(orderedIds);
    changed = std::move(orderedPaths);
    numbers = std::move(orderedNumbers);
  }

  // A file depends on a set of files when it depends on one of them, so each level is the union
  // of its frontier's dependents not reached before.
  struct Ranked {
    std::uint32_t file = 0;
    bool imports = false;
    std::int64_t names = 0;
  };
  std::vector<Ranked> ranked;
  std::unordered_map<std::uint32_t, std::size_t> rankedAt;
  std::vector<std::uint32_t> transitive;
  std::unordered_set<std::uint32_t> visited(numbers.begin(), numbers.end());
  std::vector<std::uint32_t> frontier = numbers;
  for (int level = 0; level < kDependencyLevels && !frontier.empty(); ++level) {
    std::vector<std::uint32_t> fresh;
    for (auto file : frontier) {
      entries.clear();
      if (!graph.dependentsOf(file, entries)) return std::nullopt;
      for (const auto& entry : entries) {
        if (level == 0) {
          if (auto at = rankedAt.find(entry.file); at != rankedAt.end()) {
            ranked[at->second].imports = ranked[at->second].imports || entry.imports;
            ranked[at->second].names += entry.names;
            continue;
          }
        }
        if (!visited.insert(entry.file).second) continue;
        fresh.push_back(entry.file);
        if (level == 0) {
          rankedAt.emplace(entry.file, ranked.size());
          ranked.push_back({entry.file, entry.imports, entry.names});
        } else {
          transitive.push_back(entry.file);
        }
      }
    }
    frontier = std::move(fresh);
  }
  lists.blastRadius = static_cast<std::int64_t>(ranked.size() + transitive.size());

  // Several changed files: a name that more than one of them declares counts once, which the
  // per-file evidence cannot tell; it ranks the direct dependents only when they are cut.
  if (numbers.size() > 1 && ranked.size() > kListedDependents) {
    PathsByID changedPathsByID;
    for (std::size_t i = 0; i < ids.size(); ++i) changedPathsByID[ids[i]] = changed[i];
    const auto evidence = evidenceFrom(ids, changedPathsByID);
    if (evidence.size() != ranked.size()) return std::nullopt;
    for (const auto& dependent : evidence) {
      const auto number = graph.numberOf(dependent.path);
      auto at = number ? rankedAt.find(*number) : rankedAt.end();
      if (at == rankedAt.end()) return std::nullopt;
      ranked[at->second].imports = dependent.imports;
      ranked[at->second].names = dependent.names;
    }
  }

  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.imports != b.imports) return a.imports;
    if (a.names != b.names) return a.names > b.names;
    return a.file < b.file;  // numbers are in path order
  });
  std::sort(transitive.begin(), transitive.end());
  // Counted before the cut, which leaves only files whose paths the answer names.
  std::vector<std::pair<std::int64_t, std::uint32_t>> flagged;
  auto flag = [&](std::uint32_t file) {
    const auto count = inboundCount(file);
    if (!count) return false;
    if (*count >= kHighImpactInboundEdges) flagged.emplace_back(*count, file);
    return true;
  };
  for (const auto& entry : ranked) {
    if (!flag(entry.file)) return std::nullopt;
  }
  for (auto file : transitive) {
    if (!flag(file)) return std::nullopt;
  }
  lists.truncated = cutToListed(ranked, transitive);
  std::vector<std::uint32_t> direct;
  for (const auto& entry : ranked) direct.push_back(entry.file);
  std::sort(direct.begin(), direct.end());
  // A path is never empty: an empty one is a damaged value, which the edges answer for.
  auto pathOf = [&](std::uint32_t file, std::vector<std::string>& out) {
    out.push_back(graph.pathOf(file));
    return !out.back().empty();
  };
  for (auto file : direct) {
    if (!pathOf(file, lists.direct)) return std::nullopt;
  }
  for (auto file : transitive) {
    if (!pathOf(file, lists.transitive)) return std::nullopt;
  }

  std::sort(flagged.begin(), flagged.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  if (flagged.size() > kListedWarnings) flagged.resize(kListedWarnings);
  for (const auto& [count, file] : flagged) {
    std::vector<std::string> path;
    if (!pathOf(file, path)) return std::nullopt;
    lists.warnings.push_back(warningText(path.front(), count));
  }
  lists.changed = std::move(changed);
  return lists;
}

}  // namespace

struct ImpactGraphCache::Graph {
  std::string project;
  std::int64_t generation = 0;
  std::shared_ptr<EdgeReads> reads;
  std::shared_ptr<const FileGraph> files;  // the stored graph of that counter, when there is one
};

ImpactGraphCache::ImpactGraphCache() = default;
ImpactGraphCache::~ImpactGraphCache() = default;

void ImpactGraphCache::clear() { graphs_.clear(); }

ImpactReport analyzeImpact(std::string_view projectPath,
                           const std::vector<std::string>& changedPaths, db::Connection& connection,
                           ImpactGraphCache* cache) {
  const std::string project = normaliseProjectPath(projectPath);
  ImpactReport report;

  std::shared_ptr<EdgeReads> kept;
  std::shared_ptr<const FileGraph> fileGraph;
  if (cache) {
    // Read before anything else, so a graph kept under it was read no earlier than it.
    const auto generation = codeGeneration(project, connection);
    auto& graphs = cache->graphs_;
    auto it = std::find_if(graphs.begin(), graphs.end(),
                           [&](const auto& graph) { return graph->project == project; });
    if (it != graphs.end()) {
      auto& graph = **it;
      if (generation && graph.generation == *generation) {
        // A graph stored since this counter was first met answers from now on.
        if (!graph.files && impactGraphStoredAt(project, graph.generation, connection)) {
          if (auto stored = readImpactGraph(project, connection);
              stored && stored->generation == graph.generation) {
            graph.files = std::move(stored->graph);
          }
        }
        fileGraph = graph.files;
        kept = graph.reads;
      } else {
        graphs.erase(it);
        it = graphs.end();
      }
    }
    if (it == graphs.end()) {
      auto entry = std::make_unique<ImpactGraphCache::Graph>();
      entry->project = project;
      // Edges are read only where the stored graph cannot answer (or there is none), and only
      // what this analysis reaches; the next analyses add to it, so the first call after a
      // start or an ingestion does not pay for the whole graph.
      if (auto stored = readImpactGraph(project, connection)) {
        entry->generation = stored->generation;
        entry->files = fileGraph = std::move(stored->graph);
        entry->reads = kept = std::make_shared<EdgeReads>();
      } else if (generation) {
        entry->generation = *generation;
        entry->reads = kept = std::make_shared<EdgeReads>();
      } else {
        entry.reset();
      }
      if (entry) {
        graphs.insert(graphs.begin(), std::move(entry));
        if (graphs.size() > ImpactGraphCache::kKeptProjects) graphs.pop_back();
      }
    }
  } else if (auto stored = readImpactGraph(project, connection)) {
    fileGraph = std::move(stored->graph);
  }

  auto resolved = resolveChangedFileIDs(project, changedPaths, connection);
  report.notIndexedPaths = std::move(resolved.notIndexed);
  // The edges are read only where the stored graph cannot answer, but the statements are
  // prepared at once, so that tables it cannot read fail the analysis whether or not any file
  // resolves.
  EdgeGraph edges(project, connection, kept);
  std::optional<DependentLists> lists;
  if (fileGraph) {
    lists = fromFileGraph(
        resolved.ids, *fileGraph, connection, [&](const Ids& frontier, const PathsByID& paths) {
          std::vector<DirectEvidence> evidence;
          for (const auto& dependent : edges.dependentsOf(frontier, paths)) {
            for (auto& path : edges.pathsOf({dependent.id})) {
              evidence.push_back({std::move(path), dependent.imports, dependent.names});
            }
          }
          return evidence;
        });
  }
  if (!lists) lists = fromEdgeGraph(std::move(resolved.ids), edges, connection);
  report.changedFiles = std::move(lists->changed);

  // History is kept for every path of the tree, not only for the files parsed as code: a
  // changed README, manifest or file of an unparsed language has partners too.
  std::vector<std::string> historyPaths = report.changedFiles;
  std::unordered_set<std::string> inHistory(historyPaths.begin(), historyPaths.end());
  for (const auto& given : changedPaths) {
    auto path = lookupPath(project, given);
    if (path && inHistory.insert(*path).second) historyPaths.push_back(std::move(*path));
  }
  auto fragile = coChangePartners(project, historyPaths, connection);

  report.blastRadius = lists->blastRadius;
  report.truncatedCount = lists->truncated;
  report.highImpactWarnings = std::move(lists->warnings);

  try {
    report.topFragileFiles = fetchTopFragileFiles(project, kTopFragileCount, connection);
  } catch (const std::exception&) {
    report.topFragileFiles.clear();
  }

  report.riskLevel = riskForBlastRadius(report.blastRadius);

  std::vector<Prediction> merged;
  std::unordered_map<std::string, std::size_t> mergedAt;  // file to its place in merged
  for (const auto& path : historyPaths) {
    std::vector<Prediction> predictions;
    try {
      predictions = predictCoChanges(project, path, connection);
    } catch (const std::exception&) {
      continue;
    }
    for (auto& prediction : predictions) {
      auto [at, added] = mergedAt.try_emplace(prediction.file, merged.size());
      if (added) {
        merged.push_back(std::move(prediction));
      } else if (prediction.score > merged[at->second].score) {
        merged[at->second] = std::move(prediction);
      }
    }
  }
  std::stable_sort(merged.begin(), merged.end(),
                   [](const Prediction& a, const Prediction& b) { return a.score > b.score; });
  report.predictions = std::move(merged);

  report.directDependents = std::move(lists->direct);
  report.transitiveDependents = std::move(lists->transitive);
  report.fragileFiles = std::move(fragile);
  return report;
}

}  // namespace nodrel::codeintel
