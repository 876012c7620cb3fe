// Recall latency on stores of 1,000, 10,000 and 100,000 memories of real English written
// through the write path (bench/go_comment_store.h), for a natural-language query and a path
// query, against the floor that no recall can beat: the full-text statement plus one plain scan
// of the stored vectors. "recall" is the command-line path (the session-start hook), "kept"
// recalls as the server does, with the packed copy of the vectors it keeps in memory. Each size
// is timed in two layouts: six projects of about a sixth each, and half of the memories in the
// queried project (bench/half_project_store.h, the sizes suffixed "-half"). The entity-dense
// store (bench/entity_dense_store.h, "speakers-5880"), where every memory names one of two
// speakers, is timed with the same queries and one that names a speaker, so that graph
// expansion over entity links is part of the figure.
//
// Counters: median_ms and p95_ms per query, and floor_ms and ratio: the floor is timed in the
// same iterations, in turn with the recall. Each median is printed at the end against its
// floor and target (ratio at most 2; the command-line path at most 10 ms at 10,000 and 100 ms
// at 100,000). NODREL_BENCH_SIZES and NODREL_BENCH_ITERATIONS narrow a run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/entity_dense_store.h"
#include "bench/go_comment_store.h"
#include "bench/half_project_store.h"
#include "bench/recall_floor.h"
#include "db/connection.h"
#include "store/query_router.h"
#include "store/recall.h"
#include "store/vector_store.h"

namespace {

using namespace nodrel;
namespace fs = std::filesystem;

constexpr std::int64_t kLimit = 15;

struct Query {
  const char* name;
  const char* text;
  std::string project;
};
// A question in the words of the comments, and a path the bodies name, both asked in the
// project that holds net/http.
std::vector<Query> queries() {
  const std::string project = bench::goStoreProjectFor("net/http");
  return {{"natural", "the connection is closed when the request body is read", project},
          {"path", "net/http/transport.go", project}};
}

std::size_t floorOnce(const Query& q, db::Connection& connection) {
  return bench::recallFloorOnce(q.text, q.project, connection);
}

struct Figure {
  double median = 0;
  double floor = 0;  // the floor's median, timed in the same iterations
};
std::map<std::string, Figure> gFigures;  // "recall/natural/10000" -> figures

double medianOf(std::vector<double>& samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double millisecondsOf(auto&& once) {
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(once());
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Times `once` and the floor in turn in every iteration, each first in every other one, so
// that a loaded machine slows both alike and their ratio holds.
void runAgainstFloor(benchmark::State& state, const std::string& key, const fs::path& database,
                     const Query& q, auto&& once) {
  auto floorDB = db::Connection::open(database, {.readOnly = true});
  std::vector<double> samples;
  std::vector<double> floors;
  bool floorFirst = false;
  for (auto _ : state) {
    if (floorFirst) floors.push_back(millisecondsOf([&] { return floorOnce(q, floorDB); }));
    samples.push_back(millisecondsOf(once));
    if (!floorFirst) floors.push_back(millisecondsOf([&] { return floorOnce(q, floorDB); }));
    floorFirst = !floorFirst;
  }
  if (samples.empty()) return;
  std::vector<double> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  const Figure figure{medianOf(samples), medianOf(floors)};
  state.counters["median_ms"] = figure.median;
  state.counters["p95_ms"] = sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)];
  state.counters["floor_ms"] = figure.floor;
  state.counters["ratio"] = figure.floor > 0 ? figure.median / figure.floor : 0;
  gFigures[key] = figure;
}

// As the hooks recall: on a read-only connection, as `nodrel context` opens one.
void BM_Recall(benchmark::State& state, fs::path database, std::string size, Query q) {
  auto connection = db::Connection::open(database, {.readOnly = true});
  const auto first = store::recallMemories(q.text, q.project, kLimit, connection, nullptr);
  state.counters["returned"] = static_cast<double>(first.size());
  runAgainstFloor(state, std::string("recall/") + q.name + "/" + size, database, q, [&] {
    return store::recallMemories(q.text, q.project, kLimit, connection, nullptr).size();
  });
}

// As the server recalls: with the packed copy of the vectors it keeps, read once before timing.
void BM_RecallKept(benchmark::State& state, fs::path database, std::string size, Query q) {
  auto connection = db::Connection::open(database);
  store::KeptVectorCopy kept(connection);
  store::recallMemories(q.text, q.project, kLimit, connection, &kept);
  runAgainstFloor(state, std::string("kept/") + q.name + "/" + size, database, q, [&] {
    return store::recallMemories(q.text, q.project, kLimit, connection, &kept).size();
  });
}

}  // namespace

int main(int argc, char** argv) {
  // The user's own defaults (a storage budget, say) must not shape the stores.
  const fs::path config = fs::temp_directory_path() / "nodrel-bench-config";
  fs::create_directories(config);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);

  const std::vector<int> sizes = bench::benchStoreSizes({1000, 10000, 100000});
  int iterations = 0;  // 0: 200 per benchmark, 40 at 100,000 memories
  if (const char* n = std::getenv("NODREL_BENCH_ITERATIONS")) iterations = std::atoi(n);
  const int speakers = 5880;  // the length of a long conversation's turns
  const bench::GoStore speakerStore =
      bench::shapedStore(speakers, {bench::NameShape::TwoSpeakers, false});
  for (int count : sizes) {
    bench::goStore(count);
    bench::halfProjectStore(count);
  }
  for (int count : sizes) {
    const int n = iterations > 0 ? iterations : count >= 100000 ? 40 : 200;
    const std::pair<fs::path, std::string> layouts[] = {
        {bench::goStore(count).database, std::to_string(count)},
        {bench::halfProjectStore(count).database, std::to_string(count) + "-half"}};
    for (const auto& [database, size] : layouts) {
      for (const Query& q : queries()) {
        const std::string suffix = std::string(q.name) + "/" + size;
        benchmark::RegisterBenchmark(("recall/" + suffix).c_str(), BM_Recall, database, size, q)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(n);
        benchmark::RegisterBenchmark(("kept/" + suffix).c_str(), BM_RecallKept, database, size, q)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(n);
      }
    }
  }
  {
    std::vector<Query> speakerQueries = queries();
    speakerQueries.push_back({"speaker", "what Maria said about closing the connection",
                              speakerQueries.front().project});
    const int n = iterations > 0 ? iterations : 200;
    const std::string size = "speakers-" + std::to_string(speakers);
    for (const Query& q : speakerQueries) {
      const std::string suffix = std::string(q.name) + "/" + size;
      benchmark::RegisterBenchmark(("recall/" + suffix).c_str(), BM_Recall, speakerStore.database,
                                   size, q)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(n);
      benchmark::RegisterBenchmark(("kept/" + suffix).c_str(), BM_RecallKept, speakerStore.database,
                                   size, q)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(n);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Against the targets: the command-line path at most 10 ms at 10,000 memories and 100 ms at
  // 100,000, and both paths at most twice their floor.
  std::printf("%-8s %-28s %10s %10s %6s %10s %s\n", "path", "query/store", "median_ms", "floor_ms",
              "ratio", "target_ms", "verdict");
  for (const auto& [key, figure] : gFigures) {
    const auto slash = key.find('/');
    const std::string path = key.substr(0, slash);
    const std::string rest = key.substr(slash + 1);
    const double ratio = figure.floor > 0 ? figure.median / figure.floor : 0;
    double target = 0;  // none but the ratio
    if (path == "recall" && rest.find("speakers") == std::string::npos) {
      if (rest.ends_with("/10000") || rest.ends_with("/10000-half")) target = 10;
      if (rest.ends_with("/100000") || rest.ends_with("/100000-half")) target = 100;
    }
    const bool met = ratio <= 2.0 && (target == 0 || figure.median <= target);
    const std::string targetText = target > 0 ? "<= " + std::to_string(int(target)) : "-";
    std::printf("%-8s %-28s %10.3f %10.3f %6.2f %10s %s\n", path.c_str(), rest.c_str(),
                figure.median, figure.floor, ratio, targetText.c_str(), met ? "met" : "over");
  }
  return 0;
}
