// bench/impact_quality.cpp: how right nodrel_get_impact's answers are on real code, asked of
// the real programs (`nodrel ingest`, then NodrelMCP over a pipe) so that it judges any build:
// NODREL_BENCH_NODREL and NODREL_BENCH_SERVER name the programs of another branch.
//
// Go: the standard library (NODREL_BENCH_GO_DIR, default /usr/share/go-1.19/src), and each tree
// of NODREL_BENCH_GO_PROJECTS (colon-separated), ingested once. The truth is read from every
// ingested file's own text: its package clause, imports (aliased, dot and blank ones), top-level
// declarations (types, functions, variables and constants; methods are named through a value)
// and the identifiers it uses. An import path names a folder of the module whose path holds it
// (any go.mod of the tree), else std's folder, else its vendored copy. The true direct
// dependents of a file F are the files of F's package that use one of F's top-level names, and
// the importers of F's package that select one of its exported names under the name they import
// it by (or use it bare through a dot import); an importer that uses nothing of F is none. A
// name a file declares itself (Go allows that only in files of different builds), the blank
// identifier and a method's name where it is declared are no use of another file.
// - precision: listed dependents that are true ones, over all listed;
// - recall: true dependents listed, over true dependents, pooled over the files that have at
//   most 25 of them (the answer lists at most 25, so only there can every one be shown);
// - recall at 25: listed over min(true dependents, 25), pooled over all;
// - files with at least 10 true dependents whose risk is rated "low".
// Asked: the chosen std files, one package file from each of up to 40 packages with 1 to 25
// true dependents (evenly spaced in path order), and the 20 most used files. Targets: precision
// at least 0.9; recall at least 0.8; no file with 10 or more users rated "low".
//
// Co-change back-test: for each git work tree in NODREL_BENCH_COCHANGE_REPOS (colon-separated;
// none: skipped), the newest 50 commits without merges that touch 2 to 20 files, one of them a
// source file that existed before them. The first such file in git's order is the one asked:
// impact speaks of code, and a lock file or a README is no question for it. A scratch clone is
// checked out at each commit's parent and ingested into a home of its own, so the tool sees the
// tree and history before the commit; its top 10 for that file (predictions, then co-change
// partners, then direct and transitive dependents, in the answer's order) against a plain count
// of the files most often changed together with it in the same git log window the miner reads
// (the newest 500 commits, those of 2 to 20 files). Figure: the share of the commits' other files
// found. Target: the tool finds at least as many as the count.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

#include "bench/impact_quality_support.h"
#include "bench/server_process.h"
#include "codeintel/languages.h"
#include "db/connection.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace nodrel::bench::impact;

const std::vector<std::string> kGoStandardTargets = {"strings/strings.go",
                                                     "fmt/print.go",
                                                     "errors/errors.go",
                                                     "io/io.go",
                                                     "os/file.go",
                                                     "sort/sort.go",
                                                     "bytes/bytes.go",
                                                     "strconv/atoi.go",
                                                     "sync/mutex.go",
                                                     "context/context.go",
                                                     "time/time.go",
                                                     "unicode/utf8/utf8.go",
                                                     "encoding/json/encode.go",
                                                     "net/http/server.go",
                                                     "bufio/bufio.go",
                                                     "path/filepath/path.go",
                                                     "regexp/regexp.go",
                                                     "math/big/int.go",
                                                     "crypto/sha256/sha256.go",
                                                     "compress/gzip/gunzip.go",
                                                     "text/template/exec.go",
                                                     "go/ast/ast.go",
                                                     "go/token/token.go",
                                                     "flag/flag.go",
                                                     "log/log.go",
                                                     "archive/tar/reader.go",
                                                     "image/png/reader.go",
                                                     "html/template/template.go",
                                                     "net/url/url.go",
                                                     "encoding/base64/base64.go",
                                                     "hash/crc32/crc32.go",
                                                     "container/list/list.go",
                                                     "mime/type.go",
                                                     "debug/elf/file.go",
                                                     "testing/testing.go",
                                                     "cmd/go/internal/base/base.go",
                                                     "cmd/internal/obj/link.go",
                                                     "internal/bytealg/bytealg.go",
                                                     "encoding/csv/reader.go",
                                                     "expvar/expvar.go"};

// What the truth reads of one Go file, from its own text: its package clause, its imports (with
// the name each is used under), the names it declares at top level, and the identifiers it
// uses (bare, and selected from a name).
struct GoFileFacts {
  std::string package;
  std::vector<std::pair<std::string, std::string>>
      imports;                     // local name ("" = package's own), path
  std::set<std::string> declared;  // top level, methods excluded
  std::set<std::string> bare;
  std::map<std::string, std::set<std::string>> selected;  // qualifier -> names selected from it
};

// The text with comments, strings and runes blanked out, line ends kept.
std::string codeOnly(const std::string& text) {
  std::string out = text;
  std::size_t i = 0;
  while (i < out.size()) {
    const char c = out[i];
    if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
      while (i < out.size() && !(out[i] == '*' && i + 1 < out.size() && out[i + 1] == '/')) {
        if (out[i] != '\n') out[i] = ' ';
        ++i;
      }
      for (int k = 0; k < 2 && i < out.size(); ++k) out[i++] = ' ';
    } else if (c == '"' || c == '\'' || c == '`') {
      ++i;
      while (i < out.size() && out[i] != c) {
        if (c != '`' && out[i] == '\\') out[i++] = ' ';
        if (i < out.size() && out[i] != '\n') out[i] = ' ';
        ++i;
      }
      ++i;
    } else {
      ++i;
    }
  }
  return out;
}

bool identifierByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

GoFileFacts goFacts(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string raw = buffer.str();
  GoFileFacts facts;
  // Imports from the raw text, where the paths are.
  {
    std::istringstream lines(raw);
    std::string line;
    bool block = false;
    auto take = [&](std::string text) {
      const auto open = text.find('"');
      if (open == std::string::npos) return;
      const auto close = text.find('"', open + 1);
      if (close == std::string::npos) return;
      std::string name = text.substr(0, open);
      name.erase(0, name.find_first_not_of(" \t"));
      name.erase(name.find_last_not_of(" \t") + 1);
      facts.imports.emplace_back(name, text.substr(open + 1, close - open - 1));
    };
    while (std::getline(lines, line)) {
      const auto begin = line.find_first_not_of(" \t");
      const std::string trimmed = begin == std::string::npos ? "" : line.substr(begin);
      if (block) {
        if (trimmed.starts_with(")"))
          block = false;
        else if (!trimmed.starts_with("//"))
          take(trimmed);
      } else if (trimmed.starts_with("import (")) {
        block = true;
      } else if (trimmed.starts_with("import ")) {
        take(trimmed.substr(7));
      }
    }
  }
  const std::string code = codeOnly(raw);
  // Top-level declarations: at the start of a line, or one tab in inside a grouped declaration.
  {
    std::istringstream lines(code);
    std::string line;
    std::string group;
    auto firstWord = [](const std::string& text) {
      std::size_t end = 0;
      while (end < text.size() && identifierByte(text[end])) ++end;
      return text.substr(0, end);
    };
    while (std::getline(lines, line)) {
      if (!group.empty()) {
        if (line.starts_with(")")) {
          group.clear();
        } else if (line.starts_with("\t") && !line.starts_with("\t\t")) {
          const auto name = firstWord(line.substr(1));
          if (!name.empty() && name != "_") facts.declared.insert(name);
        }
        continue;
      }
      for (const char* keyword : {"type ", "var ", "const ", "func "}) {
        if (!line.starts_with(keyword)) continue;
        const std::string rest = line.substr(std::strlen(keyword));
        if (rest.starts_with("(")) {
          if (std::strcmp(keyword, "func ") != 0) group = keyword;
          break;
        }
        const auto name = firstWord(rest);
        if (!name.empty() && name != "_") facts.declared.insert(name);
        break;
      }
    }
  }
  // Identifiers. A method's name where it is declared (after "func (receiver)" at the start of
  // a line) is no use of anything.
  std::string previousName;
  char previous = 0;
  bool packageNext = false;
  std::size_t methodName = std::string::npos;
  for (std::size_t i = 0; i < code.size();) {
    const char c = code[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (!identifierByte(c) || std::isdigit(static_cast<unsigned char>(c))) {
      if (std::isdigit(static_cast<unsigned char>(c))) {
        while (i < code.size() && (identifierByte(code[i]) || code[i] == '.')) ++i;
        previous = '0';
      } else {
        previous = c;
        ++i;
      }
      continue;
    }
    std::size_t end = i;
    while (end < code.size() && identifierByte(code[end])) ++end;
    const std::string name = code.substr(i, end - i);
    if (name == "func" && (i == 0 || code[i - 1] == '\n')) {
      std::size_t open = end;
      while (open < code.size() && (code[open] == ' ' || code[open] == '\t')) ++open;
      if (open < code.size() && code[open] == '(') {
        int depth = 0;
        std::size_t close = open;
        for (; close < code.size(); ++close) {
          if (code[close] == '(') ++depth;
          if (code[close] == ')' && --depth == 0) break;
        }
        methodName = close + 1;
        while (methodName < code.size() &&
               std::isspace(static_cast<unsigned char>(code[methodName]))) {
          ++methodName;
        }
      }
    }
    if (i == methodName) {
      // declared, not used
    } else if (packageNext) {
      facts.package = name;
      packageNext = false;
    } else if (name == "package" && facts.package.empty()) {
      packageNext = true;
    } else if (previous == '.') {
      if (!previousName.empty()) facts.selected[previousName].insert(name);
    } else {
      facts.bare.insert(name);
    }
    // The qualifier of a selection is the name just before the dot.
    std::size_t next = end;
    while (next < code.size() && std::isspace(static_cast<unsigned char>(code[next]))) ++next;
    previousName = previous == '.' ? std::string() : name;
    previous = 'a';
    i = end;
  }
  return facts;
}

bool exportedName(const std::string& name) {
  return !name.empty() && (std::isupper(static_cast<unsigned char>(name[0])) ||
                           static_cast<unsigned char>(name[0]) >= 0x80);
}

void goEvaluation(const fs::path& root, const std::string& title,
                  std::vector<std::string> targets) {
  if (!fs::exists(root)) {
    std::printf("%s: skipped, no tree at %s\n", title.c_str(), root.c_str());
    return;
  }
  const fs::path home = scratchHome("go");
  ingest(home, root);
  const std::string project = root.lexically_normal().string();

  std::set<std::string> files;
  {
    fs::path store;
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
      if (entry.path().filename() == "nodrel.db") store = entry.path();
    }
    auto db = nodrel::db::Connection::open(store, {});
    for (const auto& row : db.query("SELECT relative_path FROM code_files WHERE project = ? AND "
                                    "language = 'go'",
                                    {nodrel::db::text(project)})) {
      if (const auto* path = nodrel::db::textOf(row.at(0))) files.insert(*path);
    }
  }
  std::map<std::string, GoFileFacts> facts;
  std::set<std::string> directories;
  for (const auto& f : files) {
    facts.emplace(f, goFacts(root / f));
    directories.insert(directoryOf(f));
  }
  // Every module of the tree by its path, for an import path that names one of its folders.
  std::vector<std::pair<std::string, std::string>> modules;  // module path, folder
  for (const auto& directory : directories) {
    for (std::string d = directory;; d = directoryOf(d)) {
      std::ifstream mod(root / d / "go.mod");
      std::string line;
      while (mod && std::getline(mod, line)) {
        if (line.starts_with("module ")) {
          std::string path = line.substr(7);
          path.erase(std::remove(path.begin(), path.end(), '"'), path.end());
          path.erase(path.find_last_not_of(" \t\r") + 1);
          modules.emplace_back(path, d);
          break;
        }
      }
      if (d.empty()) break;
    }
  }
  std::sort(modules.begin(), modules.end());
  modules.erase(std::unique(modules.begin(), modules.end()), modules.end());
  // The folder an import names; nothing when it names none of the tree ("" is the root's).
  auto importedDirectory = [&](const std::string& importer,
                               const std::string& path) -> std::optional<std::string> {
    std::string best;
    std::size_t bestLength = 0;
    for (const auto& [module, folder] : modules) {
      if ((path == module || path.starts_with(module + "/")) && module.size() > bestLength) {
        const std::string rest = path.size() > module.size() ? path.substr(module.size() + 1) : "";
        best = folder.empty() ? rest : rest.empty() ? folder : folder + "/" + rest;
        bestLength = module.size();
      }
    }
    if (bestLength && directories.contains(best)) return best;
    const bool inCmd = importer.starts_with("cmd/");
    for (const std::string& candidate :
         {path, std::string(inCmd ? "cmd/vendor/" : "vendor/") + path}) {
      if (directories.contains(candidate)) return candidate;
    }
    return std::nullopt;
  };
  // Package folder to its importers, with the name each uses it under.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> importersOf;
  for (const auto& [f, fact] : facts) {
    for (const auto& [name, path] : fact.imports) {
      if (const auto directory = importedDirectory(f, path)) {
        importersOf[*directory].emplace_back(f, name);
      }
    }
  }
  // The true users of a file: files of its package that use one of its top-level names, and
  // importers of its package that select one of its exported names (or use it bare through a
  // dot import).
  auto usersOf = [&](const std::string& target) {
    std::set<std::string> users;
    const auto& own = facts.at(target);
    const std::string directory = directoryOf(target);
    for (const auto& f : files) {
      if (f == target || directoryOf(f) != directory) continue;
      const auto& fact = facts.at(f);
      if (fact.package != own.package) continue;
      for (const auto& name : own.declared) {
        // A file that declares the name itself (for another build) uses its own.
        if (fact.bare.contains(name) && !fact.declared.contains(name)) {
          users.insert(f);
          break;
        }
      }
    }
    for (const auto& [importer, alias] : importersOf[directory]) {
      if (importer == target || alias == "_") continue;
      const auto& fact = facts.at(importer);
      for (const auto& name : own.declared) {
        if (!exportedName(name)) continue;
        const bool uses =
            alias == "." ? fact.bare.contains(name) && !fact.declared.contains(name)
                         : (fact.selected.contains(alias.empty() ? own.package : alias) &&
                            fact.selected.at(alias.empty() ? own.package : alias).contains(name));
        if (uses) {
          users.insert(importer);
          break;
        }
      }
    }
    return users;
  };
  std::map<std::string, std::set<std::string>> truth;
  for (const auto& f : files) {
    if (!f.ends_with("_test.go")) truth[f] = usersOf(f);
  }
  // One package file of up to 40 packages with 1 to 25 users, and the 20 most used files.
  addSampledAndMostUsed(truth, true, targets);

  nodrel::bench::ServerProcess server(home);
  server.call(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
  Tally all, small;
  std::size_t atMost25 = 0, foundAtMost25 = 0, wellUsed = 0, wellUsedLow = 0;
  std::vector<std::string> missing, wrong;
  std::size_t largest = 0, asked = 0;
  std::string largestFile;
  std::printf("\n%s (%zu Go files): direct dependents against the names each file uses\n",
              title.c_str(), files.size());
  std::printf("%-40s %7s %7s %7s %7s %7s %8s\n", "file", "listed", "right", "users", "found",
              "blast", "risk");
  for (const auto& target : targets) {
    if (!truth.contains(target)) continue;
    ++asked;
    const auto& users = truth.at(target);
    const Answer answer = askImpact(server, project, target);
    const auto listed = strings(answer.result.value("direct_dependents", json::array()));
    const std::size_t right = countRight(target, listed, users, wrong, 30);
    all.listed += listed.size();
    all.right += right;
    all.truth += users.size();
    all.found += right;
    atMost25 += std::min<std::size_t>(users.size(), 25);
    foundAtMost25 += right;
    const std::string risk = answer.result.value("risk_level", std::string("?"));
    if (users.size() >= 10) {
      ++wellUsed;
      if (risk == "low") ++wellUsedLow;
    }
    if (users.size() <= 25) {
      small.truth += users.size();
      small.found += right;
      std::size_t shown = 0;
      for (const auto& user : users) {
        if (shown == 3) break;
        if (std::find(listed.begin(), listed.end(), user) == listed.end()) {
          missing.push_back(target + " <- " + user);
          ++shown;
        }
      }
    }
    if (answer.characters > largest) {
      largest = answer.characters;
      largestFile = target;
    }
    std::printf("%-40s %7zu %7zu %7zu %7zu %7lld %8s\n", target.c_str(), listed.size(), right,
                users.size(), right,
                static_cast<long long>(answer.result.value("blast_radius", -1)), risk.c_str());
  }
  for (std::size_t i = 0; i < missing.size() && i < 30; ++i) {
    std::printf("missing: %s\n", missing[i].c_str());
  }
  for (const auto& dependent : wrong) std::printf("not a user: %s\n", dependent.c_str());
  std::printf(
      "%s: files asked %zu; precision %.3f (%zu of %zu; target >= 0.9); recall over files with "
      "<= 25 users %.3f (%zu of %zu; target >= 0.8); recall at 25 over all %.3f; files with >= "
      "10 users rated low: %zu of %zu (target 0); largest answer %zu characters (%s)\n",
      title.c_str(), asked, all.share(all.right, all.listed), all.right, all.listed,
      small.share(small.found, small.truth), small.found, small.truth,
      all.share(foundAtMost25, atMost25), wellUsedLow, wellUsed, largest, largestFile.c_str());
  fs::remove_all(home);
}

// ---- Co-change back-test

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// The commits of the miner's window at the work tree's HEAD, as the miner reads them: the
// newest 500 touching the tree, each with its files when it has 2 to 20.
std::vector<std::vector<std::string>> minerWindow(const fs::path& tree) {
  const auto text = capture({"git", "-C", tree.string(), "log", "--name-only",
                             "--pretty=format:---", "-z", "--full-diff", "-500", "--", "."});
  std::vector<std::vector<std::string>> commits;
  if (!text) return commits;
  std::vector<std::string> current;
  auto flush = [&] {
    if (current.size() >= 2 && current.size() <= 20) commits.push_back(current);
    current.clear();
  };
  std::string token;
  for (const char c : *text + std::string(1, '\0')) {
    if (c != '\0') {
      token += c;
      continue;
    }
    if (token.starts_with("---")) {
      flush();
      token.erase(0, 3);
      if (!token.empty() && token.front() == '\n') token.erase(0, 1);
    }
    if (!token.empty()) current.push_back(token);
    token.clear();
  }
  flush();
  return commits;
}

std::vector<std::string> mostOftenChangedWith(const fs::path& tree, const std::string& file) {
  std::map<std::string, int> counts;
  for (const auto& commit : minerWindow(tree)) {
    if (std::find(commit.begin(), commit.end(), file) == commit.end()) continue;
    for (const auto& other : commit) {
      if (other != file) ++counts[other];
    }
  }
  std::vector<std::pair<std::string, int>> ranked(counts.begin(), counts.end());
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < ranked.size() && i < 10; ++i) out.push_back(ranked[i].first);
  return out;
}

std::vector<std::string> toolTopTen(const json& result, const std::string& file) {
  std::vector<std::string> out;
  for (const char* key :
       {"predictions", "fragile_files", "direct_dependents", "transitive_dependents"}) {
    if (!result.contains(key)) continue;  // an answer leaves out what it has none of
    for (const auto& path : strings(result[key])) {
      if (out.size() == 10) return out;
      if (path != file && std::find(out.begin(), out.end(), path) == out.end()) {
        out.push_back(path);
      }
    }
  }
  return out;
}

void backTest(const fs::path& repository) {
  const std::string name = repository.filename().string();
  const fs::path scratch =
      fs::temp_directory_path() / ("nodrel-backtest-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(scratch);
  if (!capture({"git", "clone", "-q", "--no-checkout", repository.string(), scratch.string()})) {
    std::printf("%s: skipped, not a git repository\n", name.c_str());
    return;
  }
  const auto revisions = capture(
      {"git", "-C", scratch.string(), "rev-list", "--no-merges", "--max-count=3000", "HEAD"});
  std::size_t commits = 0, others = 0, toolFound = 0, countFound = 0, answered = 0;
  for (const auto& commit : lines(revisions.value_or(""))) {
    if (commits == 50) break;
    const auto changed = lines(capture({"git", "-C", scratch.string(), "diff-tree",
                                        "--no-commit-id", "--name-only", "-r", commit})
                                   .value_or(""));
    if (changed.size() < 2 || changed.size() > 20) continue;
    const auto asked = std::find_if(changed.begin(), changed.end(), [&](const std::string& path) {
      return nodrel::codeintel::languageOfPath(path) != nullptr &&
             capture({"git", "-C", scratch.string(), "cat-file", "-e", commit + "^:" + path});
    });
    if (asked == changed.end()) continue;
    const std::string file = *asked;
    if (!capture(
            {"git", "-C", scratch.string(), "checkout", "-q", "--detach", "-f", commit + "^"})) {
      continue;
    }
    ++commits;
    const fs::path home = scratchHome("backtest");
    ingest(home, scratch);
    nodrel::bench::ServerProcess server(home);
    server.call(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
    const Answer answer = askImpact(server, scratch.string(), file);
    const auto tool = toolTopTen(answer.result, file);
    if (!tool.empty()) ++answered;
    const auto count = mostOftenChangedWith(scratch, file);
    std::set<std::string> truth(changed.begin(), changed.end());
    truth.erase(file);
    others += truth.size();
    for (const auto& f : tool) toolFound += truth.contains(f);
    for (const auto& f : count) countFound += truth.contains(f);
    fs::remove_all(home);
  }
  fs::remove_all(scratch);
  const auto share = [&](std::size_t n) {
    return others ? static_cast<double>(n) / static_cast<double>(others) : 0.0;
  };
  std::printf(
      "%-16s commits %3zu  other files %4zu  tool top 10 %.2f  most-often-together %.2f"
      "  answers naming a file %zu  %s\n",
      name.c_str(), commits, others, share(toolFound), share(countFound), answered,
      toolFound >= countFound ? "ok" : "BELOW the count");
}

}  // namespace

int main() {
  goEvaluation(fromEnv("NODREL_BENCH_GO_DIR", "/usr/share/go-1.19/src"), "Go standard library",
               kGoStandardTargets);
  // Other Go trees (colon-separated), asked for sampled and most used files.
  std::istringstream goTrees(fromEnv("NODREL_BENCH_GO_PROJECTS", ""));
  for (std::string tree; std::getline(goTrees, tree, ':');) {
    if (!tree.empty()) goEvaluation(tree, tree, {});
  }
  const std::string repositories = fromEnv("NODREL_BENCH_COCHANGE_REPOS", "");
  if (repositories.empty()) {
    std::printf("\nCo-change back-test: skipped (NODREL_BENCH_COCHANGE_REPOS names none)\n");
    return 0;
  }
  std::printf(
      "\nCo-change back-test: share of each commit's other files found in the top 10 "
      "(target: tool >= count)\n");
  std::istringstream list(repositories);
  for (std::string repository; std::getline(list, repository, ':');) {
    if (!repository.empty()) backTest(repository);
  }
  return 0;
}
