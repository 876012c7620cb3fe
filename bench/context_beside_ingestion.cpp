// nodrel_get_context round trips through the real NodrelMCP while `nodrel ingest` makes its first
// ingestion of Go's standard library (bench/go_home.h, about 6,000 files) into the same store
// of 10,000 memories. Target: the slowest round trip during the ingestion at most 100 ms.
//
// Floor, in the same run and on the same server: the round trips of the same call before the
// ingestion starts. Reported: the worst, 95th percentile and median round trip beside the
// ingestion, the floor's median and worst, and worst / floor median; and how many answers beside
// the ingestion said it was running. The answer after the ingestion must give the whole index.
//
// NODREL_BENCH_SERVER and NODREL_BENCH_NODREL name other builds of the two programs, to time a
// baseline pair in one run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/go_home.h"
#include "bench/server_process.h"

namespace {

using namespace nodrel;
namespace fs = std::filesystem;

constexpr int kFloorCalls = 60;

std::string nodrelProgram() {
  const char* other = std::getenv("NODREL_BENCH_NODREL");
  return other && *other ? std::string(other) : std::string(NODREL_BINARY_DIR "/cli/nodrel");
}

// A scratch HOME holding a copy of the memories, no code ingested yet.
fs::path freshHome() {
  const fs::path home = fs::temp_directory_path() / ("nodrel-beside-" + std::to_string(::getpid()));
  fs::remove_all(home);
  const fs::path database = home / ".local/share/Nodrel/nodrel.db";
  fs::create_directories(database.parent_path());
  fs::copy_file(bench::memoriesTemplate(), database);
  return home;
}

pid_t startIngestion(const fs::path& home) {
  const std::string program = nodrelProgram();
  const std::string tree = bench::goSourceTree().string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    const int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    ::dup2(devNull, 2);
    ::execl(program.c_str(), program.c_str(), "ingest", "--path", tree.c_str(), nullptr);
    ::_exit(127);
  }
  return pid;
}

// The code section of a tools/call answer of nodrel_get_context.
nlohmann::json codeStructure(const std::string& response) {
  const auto message = nlohmann::json::parse(response, nullptr, false);
  if (!message.is_object()) return nlohmann::json::object();
  const auto text = message.value("/result/content/0/text"_json_pointer, std::string());
  const auto context = nlohmann::json::parse(text, nullptr, false);
  return context.is_object() ? context.value("code_structure", nlohmann::json::object())
                             : nlohmann::json::object();
}

double millisecondsOf(const std::function<void()>& work) {
  const auto started = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
      .count();
}

void BM_GetContextBesideFirstIngestion(benchmark::State& state) {
  if (bench::goSourceTree().empty()) {
    state.SkipWithError("no Go sources (golang-1.19-src)");
    return;
  }
  bench::memoriesTemplate();
  std::vector<double> floor;
  std::vector<double> beside;
  int runningAnswers = 0;
  for (auto _ : state) {
    const fs::path home = freshHome();
    {
      bench::ServerProcess server(home);
      const std::string request =
          nlohmann::json{{"jsonrpc", "2.0"},
                         {"id", 1},
                         {"method", "tools/call"},
                         {"params",
                          {{"name", "nodrel_get_context"},
                           {"arguments", {{"project_path", bench::goProject()}}}}}}
              .dump();
      server.call(request);  // the server's first call reads its vectors
      for (int i = 0; i < kFloorCalls; ++i) {
        floor.push_back(millisecondsOf([&] { server.call(request); }));
      }
      const pid_t ingestion = startIngestion(home);
      int status = 0;
      std::string answer;
      while (::waitpid(ingestion, &status, WNOHANG) == 0) {
        beside.push_back(millisecondsOf([&] { answer = server.call(request); }));
        if (codeStructure(answer).contains("ingestion_running")) ++runningAnswers;
      }
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        state.SkipWithError("the ingestion failed");
        return;
      }
      const nlohmann::json after = codeStructure(server.call(request));
      if (after.value("ingested", false) != true || after.contains("ingestion_running") ||
          after.value("total_files", 0) < 1000 || after.value("total_symbols", 0) < 1) {
        state.SkipWithError("the context after the ingestion lacks its code index");
        return;
      }
    }
    fs::remove_all(home);
  }
  const double floorMedian = bench::percentile(floor, 0.5);
  const double worst = bench::percentile(beside, 1.0);
  state.counters["calls_beside"] = static_cast<double>(beside.size());
  state.counters["worst_ms"] = worst;
  state.counters["p95_ms"] = bench::percentile(beside, 0.95);
  state.counters["median_ms"] = bench::percentile(beside, 0.5);
  state.counters["floor_median_ms"] = floorMedian;
  state.counters["floor_worst_ms"] = bench::percentile(floor, 1.0);
  state.counters["ratio"] = floorMedian > 0 ? worst / floorMedian : 0;
  state.counters["running_answers"] = runningAnswers;
}

BENCHMARK(BM_GetContextBesideFirstIngestion)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
