// nodrel_get_impact as a host sees it: one tools/call line to the real NodrelMCP over a pipe
// and its response line back, on a store of 10,000 memories and an ingested project of 10,000
// generated TypeScript files that import one another. Two changed files: one of the project's
// core modules, which about 500 files import (1,727 dependents up to the third remove), and an
// ordinary module file. Then the same on Go's standard library with the memories of
// bench/go_home.h, and on a tree eight times its size (the library copied into eight folders of
// one root, ingested as one project): the file with the largest blast radius (unsafe/unsafe.go),
// io/io.go, which the tree imports most, and an ordinary file (the middle one by blast radius
// among those with dependents), warm and as the first call of a fresh server, whose target is a
// median of at most 50 ms that does not grow with the tree (warm: 10 ms). Last the largest
// answers on Go: a bare name many folders hold and 5,000 changed paths, in characters (at most
// 50,000) and ms.
//
// The homes (database and project) are built once into <build>/bench-cache and reused; delete
// that folder after changing how they are generated. Counters: median_ms and p95_ms per call,
// floor_ms (a tools/list round trip of the same server; for a first call, the first call of a
// fresh server that asks nodrel_list_tasks) and their ratio.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/go_home.h"
#include "bench/server_process.h"
#include "codeintel/code_ingestion_service.h"
#include "codeintel/fragility.h"
#include "codeintel/impact_graph.h"
#include "db/connection.h"
#include "db/schema.h"
#include "store/write_path.h"

namespace {

using namespace nodrel;
namespace fs = std::filesystem;

// Bump when the generated home changes, so stale caches are rebuilt.
constexpr int kHomeVersion = 2;
constexpr int kModules = 100;
constexpr int kFilesPerModule = 100;
constexpr int kCoreFiles = 20;
constexpr int kMemories = 10'000;

fs::path homeDirectory() {
  return fs::path(NODREL_BINARY_DIR) / "bench-cache" /
         ("server-impact-v" + std::to_string(kHomeVersion));
}
fs::path projectDirectory() { return homeDirectory() / "project"; }
fs::path databasePath() { return homeDirectory() / ".local/share/Nodrel/nodrel.db"; }

std::string padded(int value, int width) {
  std::string text = std::to_string(value);
  return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(text.size()))),
                     '0') +
         text;
}

// Base names are unique in the project, so every relative import names exactly one file.
std::string moduleFileName(int module, int file) {
  char name[16];
  std::snprintf(name, sizeof name, "m%03d_f%03d", module, file);
  return name;
}

std::string moduleFile(int module, int file) {
  return "mod" + padded(module, 3) + "/" + moduleFileName(module, file) + ".ts";
}

std::string className(int module, int file) {
  char name[16];
  std::snprintf(name, sizeof name, "M%03dF%03d", module, file);
  return name;
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every module file imports one core module and two earlier files of its own module, and uses
// what it imports; the core modules import nothing.
void generateProject(std::mt19937& rng) {
  for (int c = 0; c < kCoreFiles; ++c) {
    const std::string n = padded(c, 2);
    writeText(projectDirectory() / ("core/core" + n + ".ts"),
              "export class Core" + n + " {\n  run(value: number): number {\n    return value + " +
                  std::to_string(c) + ";\n  }\n}\n\nexport function core" + n + "(): Core" + n +
                  " {\n  return new Core" + n + "();\n}\n");
  }
  for (int m = 0; m < kModules; ++m) {
    for (int f = 0; f < kFilesPerModule; ++f) {
      const std::string self = className(m, f);
      const std::string core = padded(static_cast<int>(rng() % kCoreFiles), 2);
      std::string text = "import { core" + core + " } from '../core/core" + core + "';\n";
      std::string uses = "    core" + core + "().run(1);\n";
      for (int i = 0; i < 2 && f > 0; ++i) {
        const int other = static_cast<int>(rng() % f);
        const std::string name = className(m, other);
        text += "import { " + name + " } from './" + moduleFileName(m, other) + "';\n";
        uses += "    new " + name + "().handle();\n";
      }
      text += "\nexport class " + self + " {\n  handle(): void {\n" + uses + "  }\n}\n";
      writeText(projectDirectory() / moduleFile(m, f), text);
    }
  }
}

void writeMemories(db::Connection& connection, std::mt19937& rng) {
  const char* const kSubjects[] = {"the retry queue",    "the cache refresh", "the login session",
                                   "the build pipeline", "the search index",  "the rate limiter"};
  const char* const kFindings[] = {
      "fails when two workers pick the same job", "returns stale data after a deploy",
      "times out when the pool is exhausted", "runs twice after the schema version is bumped"};
  const std::string project = projectDirectory().string();
  bench::writeMemoriesInBatches(kMemories, connection, [&](int i) {
    store::MemoryWrite write;
    const std::string file =
        moduleFile(static_cast<int>(rng() % kModules), static_cast<int>(rng() % kFilesPerModule));
    write.body = std::string("Observed that ") + kSubjects[rng() % std::size(kSubjects)] + " " +
                 kFindings[rng() % std::size(kFindings)] + "; the change touched " + file +
                 " (note " + std::to_string(i) + ")";
    write.project = project;
    write.contextPath = file;
    write.importance = 1 + static_cast<int>(rng() % 10);
    return write;
  });
}

void buildHome() {
  const fs::path done = homeDirectory() / "done";
  if (fs::exists(done)) return;
  fs::remove_all(homeDirectory());
  std::fprintf(stderr, "building %s ...\n", homeDirectory().c_str());
  const auto started = std::chrono::steady_clock::now();
  std::mt19937 rng(20261210);
  generateProject(rng);
  fs::create_directories(databasePath().parent_path());
  {
    auto connection = db::Connection::open(databasePath(), {.create = true});
    db::createSchema(connection);
    connection.exec("PRAGMA synchronous = OFF;");
    writeMemories(connection, rng);
    codeintel::CodeIngestionService service(connection);
    auto result =
        service.writeQueue().sync([&] { return service.ingest(projectDirectory().string()); });
    std::fprintf(stderr, "ingested %lld files, %lld symbols, %lld edges, %zu errors\n",
                 static_cast<long long>(result.filesDiscovered),
                 static_cast<long long>(result.symbolsExtracted),
                 static_cast<long long>(result.edgesCreated), result.errors.size());
  }
  std::ofstream(done) << "ok\n";
  std::fprintf(stderr, "built in %.1f s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

void getImpactIn(benchmark::State& state, const fs::path& home, const std::string& project,
                 const std::string& file) {
  bench::ServerProcess server(home);
  server.call(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
  const std::string request =
      nlohmann::json{{"jsonrpc", "2.0"},
                     {"id", 1},
                     {"method", "tools/call"},
                     {"params",
                      {{"name", "nodrel_get_impact"},
                       {"arguments", {{"project", project}, {"files", {file}}}}}}}
          .dump();
  std::vector<double> samples;
  std::string response;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    response = server.call(request);
    samples.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count());
  }
  const auto result = nlohmann::json::parse(
      nlohmann::json::parse(response)["result"]["content"][0]["text"].get<std::string>());
  if (result.value("success", false) != true) {
    state.SkipWithError(result.dump().c_str());
    return;
  }
  state.counters["median_ms"] = bench::percentile(samples, 0.5);
  state.counters["p95_ms"] = bench::percentile(samples, 0.95);
  const double floor = bench::medianListRoundTripMs(server);
  state.counters["floor_ms"] = floor;
  state.counters["ratio"] = floor > 0 ? bench::percentile(samples, 0.5) / floor : 0;
  state.counters["blast_radius"] = result.value("blast_radius", -1.0);
  state.SetLabel(file + "; target: median <= 50 ms");
}

void getImpact(benchmark::State& state, const std::string& file) {
  buildHome();
  getImpactIn(state, homeDirectory(), projectDirectory().string(), file);
}

std::string toolCall(const std::string& tool, const nlohmann::json& arguments);

// A Go home: the standard library itself, or copied eight times into folders of one root.
struct GoHome {
  fs::path home;
  fs::path database;
  std::string project;
};

// Go's standard library copied into copy1 ... copy8 of one root (hard links where the file
// system allows), ingested as one project beside the memories of go_home.h.
std::optional<GoHome> goEightTimes() {
  const fs::path tree = bench::goSourceTree();
  const fs::path memories = bench::memoriesTemplate();
  if (tree.empty() || memories.empty()) return std::nullopt;
  const fs::path dir = fs::path(NODREL_BINARY_DIR) / "bench-cache" / "go-x8-v1";
  GoHome home{dir / "home", dir / "home/.local/share/Nodrel/nodrel.db",
              codeintel::normaliseProjectPath((dir / "tree").string())};
  if (fs::exists(dir / "done")) return home;
  fs::remove_all(dir);
  std::fprintf(stderr, "building %s ...\n", dir.c_str());
  const auto started = std::chrono::steady_clock::now();
  for (int copy = 1; copy <= 8; ++copy) {
    const fs::path to = dir / "tree" / ("copy" + std::to_string(copy));
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
      const fs::path target = to / entry.path().lexically_relative(tree);
      if (entry.is_directory()) {
        fs::create_directories(target);
      } else if (entry.is_regular_file()) {
        fs::create_directories(target.parent_path());
        std::error_code linked;
        fs::create_hard_link(entry.path(), target, linked);
        if (linked) fs::copy_file(entry.path(), target);
      }
    }
  }
  bench::storeWithProject(memories, home.database, home.project, "BENCH-GO-X8", "tree");
  std::ofstream(dir / "done") << "ok\n";
  std::fprintf(stderr, "built in %.1f s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  return home;
}

std::optional<GoHome> goHomeAt(int scale) {
  if (scale == 8) return goEightTimes();
  const fs::path database = bench::goHomeDatabase();
  if (database.empty()) return std::nullopt;
  return GoHome{bench::goHome(), database, bench::goProject()};
}

// Each file's blast radius as an analysis counts it: the files reached within three removes.
std::vector<std::uint32_t> blastRadii(const codeintel::FileGraph& graph) {
  const std::uint32_t files = graph.fileCount();
  std::vector<std::uint32_t> radii(files, 0), seenBy(files, files);
  std::vector<codeintel::FileGraph::Entry> entries;
  std::vector<std::uint32_t> frontier, fresh;
  for (std::uint32_t file = 0; file < files; ++file) {
    seenBy[file] = file;
    frontier.assign(1, file);
    for (int level = 0; level < 3 && !frontier.empty(); ++level) {
      fresh.clear();
      for (auto at : frontier) {
        entries.clear();
        graph.dependentsOf(at, entries);
        for (const auto& entry : entries) {
          if (seenBy[entry.file] == file) continue;
          seenBy[entry.file] = file;
          fresh.push_back(entry.file);
        }
      }
      radii[file] += static_cast<std::uint32_t>(fresh.size());
      frontier.swap(fresh);
    }
  }
  return radii;
}

// The file with the largest blast radius, or an ordinary one (the middle one by blast radius of
// those with dependents), found from the stored graph and kept beside the database. Brings the
// stored graph up to date first, as a run of `nodrel ingest` over the unchanged tree would:
// a home built before ingestion kept one has none. Nothing, with the benchmark skipped, when
// the tree is missing or was not ingested.
enum class Asked { Largest, IoGo, Ordinary };

std::optional<std::string> goFileToAsk(benchmark::State& state, const GoHome& home, Asked asked,
                                       int scale) {
  if (asked == Asked::IoGo) return std::string(scale == 1 ? "" : "copy1/") + "io/io.go";
  const bool central = asked == Asked::Largest;
  const fs::path chosen = home.database.parent_path() / (central ? "central.txt" : "ordinary.txt");
  if (std::ifstream in(chosen); in) {
    std::string path;
    if (std::getline(in, path) && !path.empty()) return path;
  }
  auto connection = db::Connection::open(home.database);
  db::ensureSchema(connection);  // a store made before the graph had a table keeps none
  codeintel::keepImpactGraph(home.project, nullptr, std::nullopt, connection);
  const auto stored = codeintel::readImpactGraph(home.project, connection);
  if (!stored) {
    state.SkipWithError("nothing ingested");
    return std::nullopt;
  }
  const auto& graph = *stored->graph;
  const auto radii = blastRadii(graph);
  std::vector<std::uint32_t> order;
  for (std::uint32_t file = 0; file < radii.size(); ++file) {
    if (radii[file] > 0) order.push_back(file);
  }
  if (order.empty()) {
    state.SkipWithError("no file has dependents");
    return std::nullopt;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return radii[a] > radii[b]; });
  const std::uint32_t file = central ? order.front() : order[order.size() / 2];
  const std::string path = graph.pathOf(file);
  std::ofstream(chosen) << path << "\n";
  return path;
}

// The largest answers a host can be sent: a bare name that many folders hold (doc.go) and a
// dependency bump given as 5,000 paths of the tree (.go files spread over it in path order), each
// on a warm server. Counters: median_ms and answer_chars (the tool result's text), which must stay
// within 50,000; the floor is a tools/list round trip of the same server.
void getImpactGoLargeAnswer(benchmark::State& state, bool bareName) {
  const fs::path tree = bench::goSourceTree();
  if (tree.empty() || bench::goHomeDatabase().empty()) {
    state.SkipWithError("no Go sources (golang-1.19-src)");
    return;
  }
  std::vector<std::string> files;
  if (bareName) {
    files.push_back("doc.go");
  } else {
    std::vector<std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
      if (entry.is_regular_file() && entry.path().extension() == ".go") {
        all.push_back(entry.path().lexically_relative(tree).generic_string());
      }
    }
    std::sort(all.begin(), all.end());
    const std::size_t step = std::max<std::size_t>(1, all.size() / 5000);
    for (std::size_t i = 0; i < all.size() && files.size() < 5000; i += step) {
      files.push_back(all[i]);
    }
  }
  bench::ServerProcess server(bench::goHome());
  server.call(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
  const std::string request =
      toolCall("nodrel_get_impact", {{"project", bench::goProject()}, {"files", files}});
  std::vector<double> samples;
  std::string response;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    response = server.call(request);
    samples.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count());
  }
  const auto text =
      nlohmann::json::parse(response)["result"]["content"][0]["text"].get<std::string>();
  const auto result = nlohmann::json::parse(text);
  if (result.value("success", false) != true) {
    state.SkipWithError(result.dump().substr(0, 500).c_str());
    return;
  }
  const double floor = bench::medianListRoundTripMs(server);
  state.counters["median_ms"] = bench::percentile(samples, 0.5);
  state.counters["floor_ms"] = floor;
  state.counters["ratio"] = floor > 0 ? bench::percentile(samples, 0.5) / floor : 0;
  state.counters["answer_chars"] = static_cast<double>(text.size());
  state.counters["changed_files"] = static_cast<double>(files.size());
  state.SetLabel(std::string(bareName ? "doc.go" : "5,000 paths") +
                 "; target: answer <= 50,000 chars, median <= 2,000 ms");
}

void getImpactGo(benchmark::State& state, int scale, Asked which) {
  const auto home = goHomeAt(scale);
  if (!home) {
    state.SkipWithError("no Go sources (golang-1.19-src)");
    return;
  }
  const std::optional<std::string> asked = goFileToAsk(state, *home, which, scale);
  if (!asked) return;
  getImpactIn(state, home->home, home->project, *asked);
  state.SetLabel(*asked + "; target: median <= 10 ms");
}

// CPU seconds of the children waited for so far.
double childrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string toolCall(const std::string& tool, const nlohmann::json& arguments) {
  return nlohmann::json{{"jsonrpc", "2.0"},
                        {"id", 1},
                        {"method", "tools/call"},
                        {"params", {{"name", tool}, {"arguments", arguments}}}}
      .dump();
}

// The first call of a fresh server, which has no graph in memory yet: each iteration starts one
// server whose first tool call is the impact call, and one whose first is nodrel_list_tasks,
// the floor (opening the database, one small read). CPU counters are each server's whole life.
void getImpactGoFirstCall(benchmark::State& state, int scale, Asked which) {
  const auto home = goHomeAt(scale);
  if (!home) {
    state.SkipWithError("no Go sources (golang-1.19-src)");
    return;
  }
  const std::optional<std::string> asked = goFileToAsk(state, *home, which, scale);
  if (!asked) return;
  const std::string& file = *asked;
  const std::string initialize = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})";
  const std::string impact =
      toolCall("nodrel_get_impact", {{"project", home->project}, {"files", {file}}});
  const std::string trivial = toolCall("nodrel_list_tasks", {{"project", home->project}});
  auto firstCall = [&](const std::string& request, std::string& response, double& cpu) {
    const double cpuBefore = childrenCpuSeconds();
    double ms = 0;
    {
      bench::ServerProcess server(home->home);
      server.call(initialize);
      const auto started = std::chrono::steady_clock::now();
      response = server.call(request);
      ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
               .count();
    }
    cpu = (childrenCpuSeconds() - cpuBefore) * 1000;
    return ms;
  };
  std::vector<double> first, floor, firstCpu, floorCpu;
  std::string response, ignored;
  for (auto _ : state) {
    double cpu = 0;
    first.push_back(firstCall(impact, response, cpu));
    firstCpu.push_back(cpu);
    floor.push_back(firstCall(trivial, ignored, cpu));
    floorCpu.push_back(cpu);
  }
  const auto result = nlohmann::json::parse(
      nlohmann::json::parse(response)["result"]["content"][0]["text"].get<std::string>());
  if (result.value("success", false) != true) {
    state.SkipWithError(result.dump().c_str());
    return;
  }
  state.counters["median_ms"] = bench::percentile(first, 0.5);
  state.counters["p95_ms"] = bench::percentile(first, 0.95);
  state.counters["floor_ms"] = bench::percentile(floor, 0.5);
  state.counters["ratio"] = bench::percentile(first, 0.5) / bench::percentile(floor, 0.5);
  state.counters["cpu_ms"] = bench::percentile(firstCpu, 0.5);
  state.counters["floor_cpu_ms"] = bench::percentile(floorCpu, 0.5);
  state.counters["blast_radius"] = result.value("blast_radius", -1.0);
  state.SetLabel(file + "; target: median <= 50 ms");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const char* file : {"core/core07.ts", "mod042/m042_f050.ts"}) {
    benchmark::RegisterBenchmark(("server/get_impact/" + std::string(file)).c_str(), getImpact,
                                 std::string(file))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(3.0);
  }
  for (int scale : {1, 8}) {
    const std::string prefix = scale == 1 ? "server/get_impact/go/" : "server/get_impact/go_x8/";
    for (auto [which, file] :
         {std::pair{Asked::Largest, "largest_blast_radius"}, std::pair{Asked::IoGo, "io_go"},
          std::pair{Asked::Ordinary, "ordinary"}}) {
      benchmark::RegisterBenchmark((prefix + file).c_str(), getImpactGo, scale, which)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MinTime(3.0);
      benchmark::RegisterBenchmark((prefix + "first_call/" + file).c_str(), getImpactGoFirstCall,
                                   scale, which)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(15);
    }
  }
  for (bool bareName : {true, false}) {
    benchmark::RegisterBenchmark(bareName ? "server/get_impact/go/large_answer/bare_name"
                                          : "server/get_impact/go/large_answer/5000_paths",
                                 getImpactGoLargeAnswer, bareName)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(10);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
