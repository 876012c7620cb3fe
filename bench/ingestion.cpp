// bench/ingestion.cpp: whole ingestion runs on real source trees, against Universal Ctags over
// the same tree in the same run (the floor); a second run with nothing changed; both again for
// Go with the 10,000 memories of bench/go_home.h in the store ("go+10k"), since every run links
// memories to the files they name; peak resident memory of a first run (in a child process of
// its own). Trees (each skipped when missing):
//   Go          NODREL_BENCH_GO_DIR          default /usr/share/go-1.19/src     (golang-1.19-src)
//   Rust        NODREL_BENCH_RUST_DIR        default /usr/src/rustc-*/library   (rust-src)
//   TypeScript  NODREL_BENCH_TYPESCRIPT_DIR  default /tmp/ts-bench/package      (npm pack
//   typescript)
// Targets: first run at most 1x ctags, second run at most 0.1x the first, peak RSS 300 MB.
// Figures are medians and 95th percentiles of NODREL_BENCH_RUNS runs each (default 5).
//
// Growth: the Go tree copied into 1, 4 and 8 folders of one root (NODREL_BENCH_SCALES, default
// "1,4,8"; "0" skips it), each a first ingestion in a process of its own beside `ctags -R`
// writing a real tag file, in turn, NODREL_BENCH_SCALE_RUNS times (default 3): wall time, bytes
// written (the kernel's count of the child's writes to storage), peak resident memory, and the
// database's size against the tag file's. The sizes take turns, round by round. Targets: at 8x the
// files at most 9x the time and 9x the bytes of 1x, and at most 1x ctags at every size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/go_home.h"
#include "bench/server_process.h"
#include "codeintel/code_ingestion_service.h"
#include "db/connection.h"
#include "db/schema.h"

namespace {

namespace fs = std::filesystem;
using nodrel::codeintel::CodeIngestionService;
using nodrel::codeintel::IngestionResult;

struct Tree {
  std::string name;
  fs::path root;
  fs::path store;  // a database to start from, copied for each run; none: an empty one
};

std::map<std::string, std::vector<double>> firstTimes, secondTimes, ctagsTimes;
std::map<std::string, IngestionResult> lastResults;
std::map<std::string, long> peakKilobytes;

int runs() {
  const char* value = std::getenv("NODREL_BENCH_RUNS");
  const int n = value ? std::atoi(value) : 0;
  return n > 0 ? n : 5;
}

fs::path fromEnv(const char* variable, const fs::path& fallback) {
  if (const char* value = std::getenv(variable); value && *value) return value;
  return fallback;
}

fs::path rustLibrary() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/src", ec)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with("rustc-") && fs::exists(entry.path() / "library")) {
      return entry.path() / "library";
    }
  }
  return "/usr/src/rustc/library";
}

const std::vector<Tree>& trees() {
  static const std::vector<Tree> all = [] {
    std::vector<Tree> out;
    std::error_code ec;
    for (Tree t :
         {Tree{"go", fromEnv("NODREL_BENCH_GO_DIR", "/usr/share/go-1.19/src"), {}},
          Tree{"rust", fromEnv("NODREL_BENCH_RUST_DIR", rustLibrary()), {}},
          Tree{
              "typescript", fromEnv("NODREL_BENCH_TYPESCRIPT_DIR", "/tmp/ts-bench/package"), {}}}) {
      if (fs::is_directory(t.root, ec)) out.push_back(t);
    }
    if (const auto memories = nodrel::bench::memoriesTemplate(); !memories.empty()) {
      out.push_back(Tree{"go+10k", nodrel::bench::goSourceTree(), memories});
    }
    return out;
  }();
  return all;
}

// A database file in a fresh directory, a copy of `store` or an empty one with the schema,
// removed with its WAL when the object goes. Opened as `nodrel ingest` opens the store.
class ScratchDatabase {
 public:
  explicit ScratchDatabase(const fs::path& store = {}) {
    char pattern[] = "/tmp/nodrel-bench-XXXXXX";
    dir_ = mkdtemp(pattern);
    if (!store.empty()) fs::copy_file(store, dir_ / "nodrel.db");
    connection_.emplace(
        nodrel::db::Connection::open(dir_ / "nodrel.db", {.create = true, .singleThread = true}));
    nodrel::db::createSchema(*connection_);
  }
  ~ScratchDatabase() {
    connection_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  nodrel::db::Connection& connection() { return *connection_; }

 private:
  fs::path dir_;
  std::optional<nodrel::db::Connection> connection_;
};

IngestionResult ingestOnce(const fs::path& root, nodrel::db::Connection& connection) {
  CodeIngestionService service(connection);
  return service.writeQueue().sync([&] { return service.ingest(root.string()); });
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void firstIngestion(benchmark::State& state, Tree tree) {
  for (auto _ : state) {
    ScratchDatabase scratch(tree.store);
    const auto start = std::chrono::steady_clock::now();
    lastResults[tree.name] = ingestOnce(tree.root, scratch.connection());
    const double seconds = secondsSince(start);
    state.SetIterationTime(seconds);
    firstTimes[tree.name].push_back(seconds);
  }
  const auto& r = lastResults[tree.name];
  state.counters["files"] = static_cast<double>(r.filesDiscovered);
  state.counters["symbols"] = static_cast<double>(r.symbolsExtracted);
  state.counters["edges"] = static_cast<double>(r.edgesCreated);
  state.counters["errors"] = static_cast<double>(r.errors.size());
}

void secondIngestion(benchmark::State& state, Tree tree) {
  ScratchDatabase scratch(tree.store);
  ingestOnce(tree.root, scratch.connection());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto result = ingestOnce(tree.root, scratch.connection());
    const double seconds = secondsSince(start);
    state.SetIterationTime(seconds);
    secondTimes[tree.name].push_back(seconds);
    if (result.filesParsed != 0) state.SkipWithError("a file was parsed again");
  }
}

bool runCtags(const fs::path& root) {
  const pid_t child = fork();
  if (child == 0) {
    if (const int devNull = open("/dev/null", O_WRONLY); devNull >= 0) dup2(devNull, STDERR_FILENO);
    execlp("ctags", "ctags", "-R", "-f", "/dev/null",
           "--languages=Go,Rust,TypeScript,JavaScript,Python,Kotlin,HTML,CSS", root.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child < 0) return false;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void universalCtags(benchmark::State& state, Tree tree) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!runCtags(tree.root)) {
      state.SkipWithError("ctags failed (is universal-ctags installed?)");
      return;
    }
    const double seconds = secondsSince(start);
    state.SetIterationTime(seconds);
    ctagsTimes[tree.name].push_back(seconds);
  }
}

// Runs this program again as "--peak-rss-child <root>" so the figure is that of one first
// ingestion in a process of its own.
void measurePeakMemory(const Tree& tree) {
  const pid_t child = fork();
  if (child == 0) {
    execl("/proc/self/exe", "bench_ingestion", "--peak-rss-child", tree.root.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child < 0) return;
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    peakKilobytes[tree.name] = usage.ru_maxrss;
  }
}

// One child process's figures.
struct ChildFigures {
  double seconds = 0;
  double writtenMB = 0;
  double peakMB = 0;
  double outputMB = 0;  // the database, or the tag file
  bool ok = false;
};

double megabytes(double bytes) { return bytes / (1024.0 * 1024.0); }

// Runs `argv` as a child and takes its wall time, its bytes written and its peak memory from
// the kernel's accounting of the finished child.
ChildFigures runChild(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ChildFigures figures;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (const int devNull = open("/dev/null", O_WRONLY); devNull >= 0) {
      dup2(devNull, STDOUT_FILENO);
      dup2(devNull, STDERR_FILENO);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (child < 0) return figures;
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) != child) return figures;
  figures.seconds = secondsSince(start);
  figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  figures.writtenMB = megabytes(static_cast<double>(usage.ru_oublock) * 512.0);
  figures.peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return figures;
}

double bytesBelow(const fs::path& directory) {
  double total = 0;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(directory, ec)) {
    if (entry.is_regular_file(ec)) total += static_cast<double>(entry.file_size(ec));
  }
  return total;
}

// A fresh directory under /tmp, removed with everything in it when the object goes.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    char pattern[] = "/tmp/nodrel-bench-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~ScratchDirectory() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<int> scales() {
  const char* value = std::getenv("NODREL_BENCH_SCALES");
  std::string text = value ? value : "1,4,8";
  std::vector<int> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    const int n = std::atoi(text.substr(at, comma - at).c_str());
    if (n > 0) out.push_back(n);
    at = comma + 1;
  }
  return out;
}

int scaleRuns() {
  const char* value = std::getenv("NODREL_BENCH_SCALE_RUNS");
  const int n = value ? std::atoi(value) : 0;
  return n > 0 ? n : 3;
}

struct ScaleFigures {
  int copies = 0;
  std::vector<double> seconds, writtenMB, peakMB, databaseMB;
  std::vector<double> ctagsSeconds, ctagsWrittenMB, ctagsPeakMB, tagsMB;
  std::vector<double> ratios;                   // ingestion / ctags, pair by pair
  std::vector<double> timeGrowth, bytesGrowth;  // against 1x, round by round
  bool failed = false;
};

// The Go tree copied `copies` times into `root`.
bool copyTree(const fs::path& source, int copies, const fs::path& root) {
  std::error_code ec;
  for (int i = 1; i <= copies; ++i) {
    fs::copy(source, root / ("copy" + std::to_string(i)), fs::copy_options::recursive, ec);
    if (ec) return false;
  }
  return true;
}

// One first ingestion of the tree below `root`, beside ctags over the same tree.
bool measureOnce(const fs::path& root, ScaleFigures& figures) {
  ScratchDirectory store;
  auto ingestion = runChild(
      {"/proc/self/exe", "--ingest-child", root.string(), (store.path() / "nodrel.db").string()});
  ScratchDirectory tags;
  auto ctags =
      runChild({"ctags", "-R", "-f", (tags.path() / "tags").string(),
                "--languages=Go,Rust,TypeScript,JavaScript,Python,Kotlin,HTML,CSS", root.string()});
  if (!ingestion.ok || !ctags.ok) return false;
  figures.seconds.push_back(ingestion.seconds);
  figures.writtenMB.push_back(ingestion.writtenMB);
  figures.peakMB.push_back(ingestion.peakMB);
  figures.databaseMB.push_back(megabytes(bytesBelow(store.path())));
  figures.ctagsSeconds.push_back(ctags.seconds);
  figures.ctagsWrittenMB.push_back(ctags.writtenMB);
  figures.ctagsPeakMB.push_back(ctags.peakMB);
  figures.tagsMB.push_back(megabytes(bytesBelow(tags.path())));
  figures.ratios.push_back(ingestion.seconds / ctags.seconds);
  return true;
}

void measureGrowth() {
  const auto wanted = scales();
  if (wanted.empty()) return;
  const fs::path source = fromEnv("NODREL_BENCH_GO_DIR", "/usr/share/go-1.19/src");
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return;
  std::vector<ScaleFigures> all(wanted.size());
  std::deque<ScratchDirectory> roots(wanted.size());
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    all[i].copies = wanted[i];
    all[i].failed = !copyTree(source, wanted[i], roots[i].path());
  }
  // The sizes take turns, round by round, and each round's growth is taken against 1x of the
  // same round: this machine's speed drifts over the minutes a growth run takes, and sizes
  // measured one after another, minutes apart, gave ratios of 8.6x and 12.5x for one build.
  for (int run = 0; run < scaleRuns(); ++run) {
    const ScaleFigures* one = nullptr;
    std::vector<bool> measured(all.size(), false);
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].failed) continue;
      measured[i] = measureOnce(roots[i].path(), all[i]);
      all[i].failed = !measured[i];
      if (measured[i] && all[i].copies == 1) one = &all[i];
    }
    if (!one) continue;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (!measured[i]) continue;
      all[i].timeGrowth.push_back(all[i].seconds.back() / one->seconds.back());
      all[i].bytesGrowth.push_back(all[i].writtenMB.back() / one->writtenMB.back());
    }
  }
  using nodrel::bench::percentile;
  std::printf("\nGrowth: first ingestion of %s copied N times, against ctags -R (medians of %d)\n",
              source.c_str(), scaleRuns());
  std::printf("%3s %8s %8s %7s %9s %9s %8s %8s %8s %8s %9s %9s\n", "N", "seconds", "ctags",
              "ing/ctg", "writtenMB", "ctagsMB", "peakMB", "ctgPkMB", "dbMB", "tagsMB", "time/1x",
              "bytes/1x");
  for (const auto& f : all) {
    if (f.failed) {
      std::printf("%3d failed (ingestion or ctags did not finish, or the copy failed)\n", f.copies);
      continue;
    }
    std::printf(
        "%3d %8.2f %8.2f %6.2fx %9.0f %9.0f %8.0f %8.0f %8.0f %8.0f", f.copies,
        percentile(f.seconds, 0.5), percentile(f.ctagsSeconds, 0.5), percentile(f.ratios, 0.5),
        percentile(f.writtenMB, 0.5), percentile(f.ctagsWrittenMB, 0.5), percentile(f.peakMB, 0.5),
        percentile(f.ctagsPeakMB, 0.5), percentile(f.databaseMB, 0.5), percentile(f.tagsMB, 0.5));
    if (!f.timeGrowth.empty()) {
      std::printf(" %8.2fx %8.2fx", percentile(f.timeGrowth, 0.5), percentile(f.bytesGrowth, 0.5));
    }
    std::printf("\n");
  }
  std::printf(
      "ing/ctg: median of the pairs' ratios (target at most 1.00x at every N); time/1x and "
      "bytes/1x: median of each round's figure against N=1 in the same round (target at most 9x "
      "at N=8); the sizes take turns round by round\n");
}

void printSummary() {
  using nodrel::bench::percentile;
  std::printf("\n%-11s %6s %15s %15s %7s %15s %8s %7s %8s\n", "tree", "files", "first med/p95",
              "ctags med/p95", "1st/ctg", "second med/p95", "2nd/1st", "errors", "peak MB");
  for (const auto& tree : trees()) {
    const auto& first = firstTimes[tree.name];
    const auto& second = secondTimes[tree.name];
    // The floor of a run with memories is that of the same tree.
    const auto& ctags = ctagsTimes[tree.store.empty() ? tree.name : "go"];
    const double f = percentile(first, 0.5), c = percentile(ctags, 0.5);
    const double s = percentile(second, 0.5);
    const auto& r = lastResults[tree.name];
    std::printf("%-11s %6lld %7.3f/%7.3f %7.3f/%7.3f %6.2fx %7.3f/%7.3f %7.3fx %7zu %8.1f\n",
                tree.name.c_str(), static_cast<long long>(r.filesDiscovered), f,
                percentile(first, 0.95), c, percentile(ctags, 0.95), c > 0 ? f / c : 0.0, s,
                percentile(second, 0.95), f > 0 ? s / f : 0.0, r.errors.size(),
                static_cast<double>(peakKilobytes[tree.name]) / 1024.0);
  }
  for (const auto& tree : trees()) {
    for (const auto& error : lastResults[tree.name].errors) {
      std::printf("%s error: %s\n", tree.name.c_str(), error.c_str());
    }
  }
  std::printf(
      "seconds; 1st/ctg = first ingestion / ctags -R over the same tree (target at most "
      "1.00x); 2nd/1st target at most 0.10x; peak target at most 300 MB\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--ingest-child") == 0) {
    // Opened as `nodrel ingest` opens the store.
    auto connection = nodrel::db::Connection::open(argv[3], {.create = true, .singleThread = true});
    nodrel::db::createSchema(connection);
    const auto result = ingestOnce(argv[2], connection);
    return result.filesParsed > 0 ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "--peak-rss-child") == 0) {
    ScratchDatabase scratch;
    ingestOnce(argv[2], scratch.connection());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  for (const auto& tree : trees()) {
    benchmark::RegisterBenchmark(("ingest_first/" + tree.name).c_str(), firstIngestion, tree)
        ->Iterations(runs())
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    if (tree.store.empty()) {
      benchmark::RegisterBenchmark(("ctags/" + tree.name).c_str(), universalCtags, tree)
          ->Iterations(runs())
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("ingest_second/" + tree.name).c_str(), secondIngestion, tree)
        ->Iterations(runs())
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& tree : trees()) {
    if (tree.store.empty()) measurePeakMemory(tree);
  }
  printSummary();
  measureGrowth();
  return 0;
}
