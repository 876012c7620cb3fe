// bench/impact_quality_support.h: what the impact-quality benchmarks share: running the real
// programs (`nodrel ingest` into a scratch home, NodrelMCP over a pipe), asking
// nodrel_get_impact, and pooling the figures.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/server_process.h"

namespace nodrel::bench::impact {

namespace fs = std::filesystem;
using nlohmann::json;

inline std::string fromEnv(const char* variable, const std::string& fallback) {
  if (const char* value = std::getenv(variable); value && *value) return value;
  return fallback;
}

inline std::string nodrelProgram() {
  return fromEnv("NODREL_BENCH_NODREL", NODREL_BINARY_DIR "/cli/nodrel");
}

// Runs `argv` with HOME set to `home` (when given), standard output captured, standard error
// dropped; returns the output, or nothing when the program fails.
inline std::optional<std::string> capture(const std::vector<std::string>& argv,
                                          const std::optional<fs::path>& home = std::nullopt) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    if (FILE* null = std::fopen("/dev/null", "w")) dup2(fileno(null), 2);
    if (home) {
      setenv("HOME", home->c_str(), 1);
      unsetenv("XDG_DATA_HOME");
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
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
  if (!capture({nodrelProgram(), "ingest", "--path", tree.string()}, home)) {
    throw std::runtime_error("nodrel ingest failed on " + tree.string());
  }
}

struct Answer {
  json result;
  std::size_t characters = 0;  // of the tool result's text, as the host receives it
};

inline Answer askImpact(nodrel::bench::ServerProcess& server, const std::string& project,
                        const std::string& file) {
  static int id = 1;  // one counter for every server a program asks
  const std::string request = json{{"jsonrpc", "2.0"},
                                   {"id", ++id},
                                   {"method", "tools/call"},
                                   {"params",
                                    {{"name", "nodrel_get_impact"},
                                     {"arguments", {{"project", project}, {"files", {file}}}}}}}
                                  .dump();
  const std::string text =
      json::parse(server.call(request))["result"]["content"][0]["text"].get<std::string>();
  Answer answer;
  answer.result = json::parse(text);
  for (const unsigned char c : text) answer.characters += (c & 0xC0) != 0x80;
  return answer;
}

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
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

struct Tally {
  std::size_t listed = 0, right = 0, truth = 0, found = 0;
  double share(std::size_t part, std::size_t whole) const {
    return whole ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
  }
};

}  // namespace nodrel::bench::impact
