// bench/impact_quality_support.h: what the impact-quality benchmarks share: running the real
// programs (`nodrel ingest` into a scratch home, NodrelMCP over a pipe), asking
// nodrel_get_impact, reading what was ingested, and pooling and printing the figures.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/server_process.h"
#include "db/connection.h"

namespace nodrel::bench::impact {

namespace fs = std::filesystem;
using nlohmann::json;

inline std::string fromEnv(const char* variable, const std::string& fallback) {
  // An empty value counts as unset.
  if (const char* value = std::getenv(variable); value && *value) return value;
  return fallback;
}

inline std::string nodrelProgram() {
  // NODREL_BINARY_DIR comes from the build; the variable lets another nodrel binary be measured.
  return fromEnv("NODREL_BENCH_NODREL", NODREL_BINARY_DIR "/cli/nodrel");
}

// Runs `argv` with HOME set to `home` (when given), standard output captured, standard error
// dropped; returns the output, or nothing when the program fails.
inline std::optional<std::string> capture(const std::vector<std::string>& argv,
                                          const std::optional<fs::path>& home = std::nullopt) {
  // One pipe carries the child's standard output to the parent.
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // In the child, the pipe's write end becomes standard output and both original ends are
    // closed.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    if (FILE* null = std::fopen("/dev/null", "w")) dup2(fileno(null), 2);
    if (home) {
      // The child alone gets the new HOME; unsetting XDG_DATA_HOME leaves HOME as the only one of
      // the two still set for it.
      setenv("HOME", home->c_str(), 1);
      unsetenv("XDG_DATA_HOME");
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only if exec fails; 127 is a nonzero status, so the parent returns nothing.
    _exit(127);
  }
  // The parent must close its write end, or read would never see end of file.
  close(out[1]);
  std::string text;
  char buffer[65536];
  // Reading everything before waitpid keeps a child with large output from blocking on a full
  // pipe.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A signal or any nonzero exit status counts as failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

inline fs::path scratchHome(const std::string& tag) {
  const fs::path home =
      fs::temp_directory_path() / ("nodrel-impact-quality-" + tag + "-" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  return home;
}

inline void ingest(const fs::path& home, const fs::path& tree) {
  // The program's data goes under the scratch home, which storedFiles and the server later read.
  if (!capture({nodrelProgram(), "ingest", "--path", tree.string()}, home)) {
    throw std::runtime_error("nodrel ingest failed on " + tree.string());
  }
}

struct Answer {
  json result;
  // Counts code points: bytes of the form 10xxxxxx continue a UTF-8 character and are not counted,
  // so "é" (two bytes) counts one.
  std::size_t characters = 0;  // of the tool result's text, as the host receives it
};

inline Answer askImpact(nodrel::bench::ServerProcess& server, const std::string& project,
                        const std::string& file) {
  // Incremented before use, so tool calls start at 2; askAndTally's initialize uses id 0.
  static int id = 1;  // one counter for every server a program asks
  const std::string request = json{{"jsonrpc", "2.0"},
                                   {"id", ++id},
                                   {"method", "tools/call"},
                                   {"params",
                                    {{"name", "nodrel_get_impact"},
                                     {"arguments", {{"project", project}, {"files", {file}}}}}}}
                                  .dump();
  // The tool result's text is itself JSON and is parsed a second time below.
  const std::string text =
      json::parse(server.call(request))["result"]["content"][0]["text"].get<std::string>();
  Answer answer;
  answer.result = json::parse(text);
  for (const unsigned char c : text) answer.characters += (c & 0xC0) != 0x80;
  return answer;
}

// Accepts an array of path strings or of objects with a file member; anything else is skipped, and
// a non-array gives nothing.
inline std::vector<std::string> strings(const json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& item : value) {
    if (item.is_string()) out.push_back(item.get<std::string>());
    if (item.is_object() && item.contains("file")) out.push_back(item["file"].get<std::string>());
  }
  return out;
}

inline std::string directoryOf(const std::string& path) {
  // "src/net/tcp.rs" gives "src/net"; a name with no slash gives "".
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

struct Tally {
  // listed and right give precision over all targets; truth and found give recall over the targets
  // with at most 25 users.
  std::size_t listed = 0, right = 0, truth = 0, found = 0;
  double share(std::size_t part, std::size_t whole) const {
    // An empty whole gives 0 rather than dividing by zero.
    return whole ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
  }
};

using Truth = std::map<std::string, std::set<std::string>>;  // file to the files that use it

inline std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// "a/./b/../c" as "a/c"; nothing when it climbs above the root.
inline std::optional<std::string> normalPath(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream in(path);
  for (std::string part; std::getline(in, part, '/');) {
    // Empty parts and "." are dropped, so a leading or doubled slash disappears: "/a//b" gives
    // "a/b".
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // "../x" has nothing to climb out of, so it has no normal form.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

inline std::string joinPath(const std::string& directory, const std::string& rest) {
  // An empty directory, such as the root crate's folder, leaves rest unchanged with no leading
  // slash.
  return directory.empty() ? rest : directory + "/" + rest;
}

inline bool identifierByte(char c) {
  // '$' is taken as an identifier byte along with letters, digits and '_'.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// The project's files of some languages, as ingestion stored them.
inline std::set<std::string> storedFiles(const fs::path& home, const std::string& project,
                                         const std::vector<std::string>& languages) {
  fs::path store;
  // Uses the nodrel.db found under the home; should several exist, the last one walked wins.
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (entry.path().filename() == "nodrel.db") store = entry.path();
  }
  auto db = nodrel::db::Connection::open(store, {});
  std::set<std::string> files;
  for (const auto& language : languages) {
    for (const auto& row :
         db.query("SELECT relative_path FROM code_files WHERE project = ? AND language = ?",
                  {nodrel::db::text(project), nodrel::db::text(language)})) {
      // Rows whose path is not text are skipped.
      if (const auto* path = nodrel::db::textOf(row.at(0))) files.insert(*path);
    }
  }
  return files;
}

// Adds to targets up to 40 files with 1 to 25 users, evenly spaced in path order (at most one a
// folder when onePerFolder), and the 20 most used files; none twice.
inline void addSampledAndMostUsed(const Truth& truth, bool onePerFolder,
                                  std::vector<std::string>& targets) {
  // Candidates in the map's path order: files with 1 to 25 users.
  std::vector<std::string> few;
  for (const auto& [f, users] : truth) {
    if (!users.empty() && users.size() <= 25) few.push_back(f);
  }
  std::set<std::string> chosen(targets.begin(), targets.end());
  constexpr std::size_t kSampled = 40;
  std::set<std::string> sampledFolders;
  for (std::size_t i = 0; i < kSampled && i < few.size(); ++i) {
    // Spreads picks across the list: with 100 candidates, i = 0…39 picks indexes 0, 2, 5, 7, …,
    // 97; with 10, every one.
    const auto& f = few[i * few.size() / std::min(kSampled, few.size())];
    // A folder already sampled skips that pick, so fewer than 40 may be added.
    if (onePerFolder && !sampledFolders.insert(directoryOf(f)).second) continue;
    if (chosen.insert(f).second) targets.push_back(f);
  }
  std::vector<std::pair<std::size_t, std::string>> most;
  for (const auto& [f, users] : truth) most.emplace_back(users.size(), f);
  // Descending by user count, ties by path descending; a file already chosen is skipped rather
  // than replaced.
  std::sort(most.rbegin(), most.rend());
  for (std::size_t i = 0; i < 20 && i < most.size(); ++i) {
    if (chosen.insert(most[i].second).second) targets.push_back(most[i].second);
  }
}

// How many of the listed dependents of `target` are among its users; each that is not is noted
// in `wrong` while it holds fewer than `limit`.
inline std::size_t countRight(const std::string& target, const std::vector<std::string>& listed,
                              const std::set<std::string>& users, std::vector<std::string>& wrong,
                              std::size_t limit) {
  std::size_t right = 0;
  for (const auto& dependent : listed) {
    // A dependent listed twice is counted twice.
    if (users.contains(dependent)) {
      ++right;
    } else if (wrong.size() < limit) {
      wrong.push_back(target + " <- " + dependent);
    }
  }
  return right;
}

// Asks for the sampled and the most used files and prints the figures.
inline void askAndTally(const std::string& title, const fs::path& home, const std::string& project,
                        const Truth& truth) {
  std::vector<std::string> targets;
  addSampledAndMostUsed(truth, false, targets);
  nodrel::bench::ServerProcess server(home);
  // The server is initialized once, with id 0, before any tool call.
  server.call(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
  Tally all, small;
  std::size_t wellUsed = 0, wellUsedLow = 0;
  std::vector<std::string> missing, wrong;
  std::printf("\n%s: direct dependents against the files each file's imports name\n",
              title.c_str());
  std::printf("%-56s %7s %7s %7s %7s %8s\n", "file", "listed", "right", "users", "blast", "risk");
  for (const auto& target : targets) {
    const auto& users = truth.at(target);
    const Answer answer = askImpact(server, project, target);
    const auto listed = strings(answer.result.value("direct_dependents", json::array()));
    const std::size_t right = countRight(target, listed, users, wrong, 20);
    all.listed += listed.size();
    all.right += right;
    const std::string risk = answer.result.value("risk_level", std::string("?"));
    // A file with at least 10 users rated low counts against the goal of zero such files.
    if (users.size() >= 10) {
      ++wellUsed;
      if (risk == "low") ++wellUsedLow;
    }
    // Recall counts only targets with at most 25 users; a most-used target with no users adds
    // nothing.
    if (users.size() <= 25) {
      small.truth += users.size();
      small.found += right;
      for (const auto& user : users) {
        // At most 20 missing users are kept across all targets, the same cap countRight is given
        // for wrong ones.
        if (missing.size() < 20 && std::find(listed.begin(), listed.end(), user) == listed.end()) {
          missing.push_back(target + " <- " + user);
        }
      }
    }
    // A result without blast_radius prints -1.
    std::printf("%-56s %7zu %7zu %7zu %7lld %8s\n", target.c_str(), listed.size(), right,
                users.size(), static_cast<long long>(answer.result.value("blast_radius", -1)),
                risk.c_str());
  }
  for (const auto& line : missing) std::printf("missing: %s\n", line.c_str());
  for (const auto& line : wrong) std::printf("not a user: %s\n", line.c_str());
  std::printf(
      "%s: files asked %zu; precision %.3f (%zu of %zu; target >= 0.9); recall over files with "
      "<= 25 users %.3f (%zu of %zu; target >= 0.8); files with >= 10 users rated low: %zu of %zu "
      "(target 0)\n",
      title.c_str(), targets.size(), all.share(all.right, all.listed), all.right, all.listed,
      small.share(small.found, small.truth), small.found, small.truth, wellUsedLow, wellUsed);
}

}  // namespace nodrel::bench::impact
