// bench/impact_quality_workspaces.cpp: how right nodrel_get_impact's direct dependents are in a
// TypeScript workspace (several packages) and a Rust workspace (several crates), where most users
// of a file live in another package or crate. Asked of the real programs (`nodrel ingest`, then
// NodrelMCP over a pipe); NODREL_BENCH_NODREL and NODREL_BENCH_SERVER name another build's.
//
// Checkouts, fetched by nobody here: `--typescript DIR` and `--rust DIR` on the command line, or
// NODREL_BENCH_TS_WORKSPACES and NODREL_BENCH_RUST_WORKSPACES (colon-separated); each one that
// is absent is skipped.
//
// The truth is read from each ingested file's own text by rules of this program's own:
// - TypeScript and JavaScript: a file uses the file each of its import specifiers names
//   (`import … from`, `export … from`, `import "x"`, `import("x")`, `require("x")`, comments
//   left out). A relative specifier names the file as TypeScript finds it (the path itself, a
//   `.js` written for its `.ts`, the path with `.ts`, `.tsx`, `.js`, `.jsx`, or its folder's
//   `index`); a bare one goes through the `paths` of the nearest tsconfig.json (with the ones it
//   extends), else names a package of the tree (a package.json `name`): its `exports` entry for
//   the subpath (patterns too), its built file taken back to its source (`dist/x.mjs` is
//   `src/x.ts`), else the subpath below its `src/` or its folder.
// - Rust: each Cargo.toml with a [package] is a crate; its roots are src/lib.rs (or its [lib]
//   path), src/main.rs and each file of src/bin, tests, examples and benches. `mod x;` makes
//   x.rs or x/mod.rs (beside a root or a mod.rs, else in the folder named after the file) a
//   module of the crate, and the declaring file uses it; so does each file of the folder an
//   `automod::dir!` names. A path (`use` trees expanded, and
//   paths in code) that starts at `crate`, `self`, `super`, a child module or a workspace
//   crate the crate depends on (a dependency's key, `-` read as `_`, or the package itself from
//   its tests and examples) uses the file of the deepest module it names.
// Figures, pooled over the asked files (up to 40 with 1 to 25 users, evenly spaced in path
// order, and the 20 most used): precision = listed direct dependents that are true ones over
// all listed; recall = true dependents listed over the true ones, for files with at most 25
// users; and the files with 10 or more users rated "low". Targets: precision >= 0.9, recall >=
// 0.8, none rated "low".
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/impact_quality_support.h"
#include "bench/server_process.h"
#include "db/connection.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nodrel::bench::impact::Answer;
using nodrel::bench::impact::askImpact;
using nodrel::bench::impact::directoryOf;
using nodrel::bench::impact::fromEnv;
using nodrel::bench::impact::ingest;
using nodrel::bench::impact::scratchHome;
using nodrel::bench::impact::strings;
using nodrel::bench::impact::Tally;

using Truth = std::map<std::string, std::set<std::string>>;  // file to the files that use it

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// "a/./b/../c" as "a/c"; nothing when it climbs above the root.
std::optional<std::string> normalPath(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream in(path);
  for (std::string part; std::getline(in, part, '/');) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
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

std::string joinPath(const std::string& directory, const std::string& rest) {
  return directory.empty() ? rest : directory + "/" + rest;
}

bool identifierByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// The project's files of some languages, as ingestion stored them.
std::set<std::string> storedFiles(const fs::path& home, const std::string& project,
                                  const std::vector<std::string>& languages) {
  fs::path store;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (entry.path().filename() == "nodrel.db") store = entry.path();
  }
  auto db = nodrel::db::Connection::open(store, {});
  std::set<std::string> files;
  for (const auto& language : languages) {
    for (const auto& row :
         db.query("SELECT relative_path FROM code_files WHERE project = ? AND language = ?",
                  {nodrel::db::text(project), nodrel::db::text(language)})) {
      if (const auto* path = nodrel::db::textOf(row.at(0))) files.insert(*path);
    }
  }
  return files;
}

// Asks for the sampled and the most used files and prints the figures.
void askAndTally(const std::string& title, const fs::path& home, const std::string& project,
                 const Truth& truth) {
  std::vector<std::string> targets;
  {
    std::vector<std::string> few;
    for (const auto& [f, users] : truth) {
      if (!users.empty() && users.size() <= 25) few.push_back(f);
    }
    std::set<std::string> chosen;
    constexpr std::size_t kSampled = 40;
    for (std::size_t i = 0; i < kSampled && i < few.size(); ++i) {
      const auto& f = few[i * few.size() / std::min(kSampled, few.size())];
      if (chosen.insert(f).second) targets.push_back(f);
    }
    std::vector<std::pair<std::size_t, std::string>> most;
    for (const auto& [f, users] : truth) most.emplace_back(users.size(), f);
    std::sort(most.rbegin(), most.rend());
    for (std::size_t i = 0; i < 20 && i < most.size(); ++i) {
      if (chosen.insert(most[i].second).second) targets.push_back(most[i].second);
    }
  }
  nodrel::bench::ServerProcess server(home);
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
    std::size_t right = 0;
    for (const auto& dependent : listed) {
      if (users.contains(dependent)) {
        ++right;
      } else if (wrong.size() < 20) {
        wrong.push_back(target + " <- " + dependent);
      }
    }
    all.listed += listed.size();
    all.right += right;
    const std::string risk = answer.result.value("risk_level", std::string("?"));
    if (users.size() >= 10) {
      ++wellUsed;
      if (risk == "low") ++wellUsedLow;
    }
    if (users.size() <= 25) {
      small.truth += users.size();
      small.found += right;
      for (const auto& user : users) {
        if (missing.size() < 20 && std::find(listed.begin(), listed.end(), user) == listed.end()) {
          missing.push_back(target + " <- " + user);
        }
      }
    }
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

// ---- TypeScript

// The text with comments blanked; strings stay, since the specifiers are strings.
std::string withoutComments(const std::string& text) {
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
      while (i < out.size() && out[i] != c && (c == '`' || out[i] != '\n')) {
        i += out[i] == '\\' ? 2 : 1;
      }
      ++i;
    } else {
      ++i;
    }
  }
  return out;
}

std::vector<std::string> scriptSpecifiers(const std::string& raw) {
  const std::string text = withoutComments(raw);
  std::vector<std::string> found;
  auto skipSpace = [&](std::size_t at) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    return at;
  };
  auto quoted = [&](std::size_t at) -> std::optional<std::string> {
    if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return std::nullopt;
    const auto close = text.find(text[at], at + 1);
    if (close == std::string::npos) return std::nullopt;
    return text.substr(at + 1, close - at - 1);
  };
  for (const char* keyword : {"from", "import", "require"}) {
    const std::size_t length = std::strlen(keyword);
    for (std::size_t at = text.find(keyword); at != std::string::npos;
         at = text.find(keyword, at + length)) {
      if ((at > 0 && (identifierByte(text[at - 1]) || text[at - 1] == '.')) ||
          (at + length < text.size() && identifierByte(text[at + length]))) {
        continue;
      }
      auto next = skipSpace(at + length);
      const bool call = next < text.size() && text[next] == '(';
      if (std::strcmp(keyword, "require") == 0 && !call) continue;
      if (std::strcmp(keyword, "from") == 0 && call) continue;
      if (call) next = skipSpace(next + 1);
      if (auto specifier = quoted(next)) found.push_back(*specifier);
    }
  }
  return found;
}

// tsconfig.json allows comments and trailing commas; JSON does not.
std::optional<json> readLooseJson(const fs::path& file) {
  std::string text = withoutComments(readText(file));
  std::string cleaned;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ',') {
      auto next = text.find_first_not_of(" \t\r\n", i + 1);
      if (next != std::string::npos && (text[next] == '}' || text[next] == ']')) continue;
    }
    cleaned += text[i];
  }
  try {
    return json::parse(cleaned);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

struct PathAliases {
  std::string baseDirectory;  // where the targets are relative to
  std::vector<std::pair<std::string, std::vector<std::string>>> paths;
};

void typescriptEvaluation(const fs::path& root) {
  const std::string title = "TypeScript " + root.string();
  if (!fs::exists(root)) {
    std::printf("%s: skipped, no checkout\n", title.c_str());
    return;
  }
  const fs::path home = scratchHome("ts");
  ingest(home, root);
  const std::string project = root.lexically_normal().string();
  const auto files = storedFiles(home, project, {"typescript", "javascript"});
  // Every file of the tree, for a specifier that names one that was not ingested.
  auto exists = [&](const std::string& path) { return files.contains(path); };
  auto asScript = [&](const std::string& base) -> std::optional<std::string> {
    static const char* kExtensions[] = {".ts", ".tsx", ".js", ".jsx", ".mts", ".cts"};
    if (exists(base)) return base;
    for (const char* built : {".js", ".jsx", ".mjs", ".cjs"}) {
      if (base.ends_with(built)) {
        const auto stem = base.substr(0, base.size() - std::strlen(built));
        for (const char* source : {".ts", ".tsx", ".mts", ".cts"}) {
          if (exists(stem + source)) return stem + source;
        }
      }
    }
    for (const char* extension : kExtensions) {
      if (exists(base + extension)) return base + extension;
    }
    for (const char* extension : kExtensions) {
      if (exists(joinPath(base, std::string("index") + extension))) {
        return joinPath(base, std::string("index") + extension);
      }
    }
    return std::nullopt;
  };
  // Packages of the tree by name.
  std::map<std::string, std::pair<std::string, json>> packages;  // name to folder, manifest
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const auto name = it->path().filename().string();
    if (it->is_directory() && (name == "node_modules" || name.starts_with("."))) {
      it.disable_recursion_pending();
      continue;
    }
    if (name != "package.json") continue;
    try {
      auto manifest = json::parse(readText(it->path()));
      if (manifest.contains("name") && manifest["name"].is_string()) {
        const auto folder = fs::relative(it->path().parent_path(), root).lexically_normal();
        packages[manifest["name"].get<std::string>()] = {
            folder == "." ? std::string() : folder.generic_string(), manifest};
      }
    } catch (const json::exception&) {
    }
  }
  // A built file taken back to its source.
  auto sourceOf = [&](const std::string& folder, std::string target) -> std::optional<std::string> {
    if (target.starts_with("./")) target = target.substr(2);
    for (const char* built : {"dist/", "build/", "lib/", "esm/", "cjs/"}) {
      if (target.starts_with(built)) target = "src/" + target.substr(std::strlen(built));
    }
    for (const char* extension : {".d.mts", ".d.cts", ".d.ts", ".mjs", ".cjs", ".js"}) {
      if (target.ends_with(extension)) {
        target = target.substr(0, target.size() - std::strlen(extension));
        break;
      }
    }
    auto base = normalPath(joinPath(folder, target));
    return base ? asScript(*base) : std::nullopt;
  };
  std::function<std::optional<std::string>(const json&)> firstTarget =
      [&](const json& value) -> std::optional<std::string> {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_object()) {
      for (const auto& [key, inner] : value.items()) {
        if (auto found = firstTarget(inner)) return found;
      }
    }
    if (value.is_array()) {
      for (const auto& inner : value) {
        if (auto found = firstTarget(inner)) return found;
      }
    }
    return std::nullopt;
  };
  auto packageFile = [&](const std::string& specifier) -> std::optional<std::string> {
    const std::pair<std::string, json>* package = nullptr;
    std::string subpath;
    std::size_t longest = 0;
    for (const auto& [name, entry] : packages) {
      if ((specifier == name || specifier.starts_with(name + "/")) && name.size() > longest) {
        package = &entry;
        longest = name.size();
        subpath = specifier.substr(name.size());
      }
    }
    if (!package) return std::nullopt;
    const auto& [folder, manifest] = *package;
    const std::string key = "." + subpath;
    if (manifest.contains("exports")) {
      const auto& exports = manifest["exports"];
      std::optional<std::string> target;
      if (exports.is_object() && !exports.empty() && exports.begin().key().starts_with(".")) {
        if (exports.contains(key)) {
          target = firstTarget(exports[key]);
        } else {
          for (const auto& [pattern, value] : exports.items()) {
            const auto star = pattern.find('*');
            if (star == std::string::npos) continue;
            const auto prefix = pattern.substr(0, star), suffix = pattern.substr(star + 1);
            if (key.size() >= prefix.size() + suffix.size() && key.starts_with(prefix) &&
                key.ends_with(suffix)) {
              if (auto found = firstTarget(value)) {
                const auto matched =
                    key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
                if (auto at = found->find('*'); at != std::string::npos) {
                  found->replace(at, 1, matched);
                }
                target = found;
              }
              break;
            }
          }
        }
      } else if (key == ".") {
        target = firstTarget(exports);
      }
      if (target) {
        if (auto found = sourceOf(folder, *target)) return found;
      }
    }
    if (subpath.empty()) {
      for (const char* field : {"types", "typings", "module", "main"}) {
        if (manifest.contains(field) && manifest[field].is_string()) {
          if (auto found = sourceOf(folder, manifest[field].get<std::string>())) return found;
        }
      }
    }
    for (const char* below : {"src", ""}) {
      if (auto base =
              normalPath(joinPath(joinPath(folder, below),
                                  subpath.empty() ? std::string("index") : subpath.substr(1)))) {
        if (auto found = asScript(*base)) return found;
      }
    }
    return std::nullopt;
  };
  // The `paths` in force for a folder: the nearest tsconfig.json's, through what it extends.
  std::map<std::string, std::optional<PathAliases>> aliasesByFolder;
  std::function<std::optional<PathAliases>(const fs::path&, int)> aliasesOfConfig =
      [&](const fs::path& file, int depth) -> std::optional<PathAliases> {
    auto config = readLooseJson(file);
    if (!config || depth > 8) return std::nullopt;
    std::optional<PathAliases> inherited;
    if (config->contains("extends") && (*config)["extends"].is_string()) {
      const auto parent = (file.parent_path() / (*config)["extends"].get<std::string>());
      if (fs::is_regular_file(parent)) inherited = aliasesOfConfig(parent, depth + 1);
    }
    const auto& options = config->value("compilerOptions", json::object());
    const auto directory = fs::relative(file.parent_path(), root).lexically_normal();
    const std::string here = directory == "." ? "" : directory.generic_string();
    if (options.contains("paths") && options["paths"].is_object()) {
      PathAliases aliases;
      aliases.baseDirectory = here;
      if (options.contains("baseUrl") && options["baseUrl"].is_string()) {
        aliases.baseDirectory =
            normalPath(joinPath(here, options["baseUrl"].get<std::string>())).value_or(here);
      }
      for (const auto& [pattern, targets] : options["paths"].items()) {
        std::vector<std::string> list;
        for (const auto& target : targets) {
          if (target.is_string()) list.push_back(target.get<std::string>());
        }
        aliases.paths.emplace_back(pattern, list);
      }
      return aliases;
    }
    return inherited;
  };
  auto aliasesOf = [&](const std::string& folder) -> const std::optional<PathAliases>& {
    std::vector<std::string> walked;
    std::string at = folder;
    while (true) {
      if (auto it = aliasesByFolder.find(at); it != aliasesByFolder.end()) {
        for (const auto& w : walked) aliasesByFolder[w] = it->second;
        return aliasesByFolder[folder];
      }
      walked.push_back(at);
      const auto config = root / at / "tsconfig.json";
      if (fs::is_regular_file(config)) {
        const auto aliases = aliasesOfConfig(config, 0);
        for (const auto& w : walked) aliasesByFolder[w] = aliases;
        return aliasesByFolder[folder];
      }
      if (at.empty()) {
        for (const auto& w : walked) aliasesByFolder[w] = std::nullopt;
        return aliasesByFolder[folder];
      }
      at = directoryOf(at);
    }
  };
  auto resolve = [&](const std::string& importer,
                     const std::string& specifier) -> std::optional<std::string> {
    const auto folder = directoryOf(importer);
    if (specifier.starts_with("./") || specifier.starts_with("../") || specifier == "." ||
        specifier == "..") {
      auto base = normalPath(joinPath(folder, specifier));
      return base ? asScript(*base) : std::nullopt;
    }
    if (const auto& aliases = aliasesOf(folder)) {
      for (const auto& [pattern, targets] : aliases->paths) {
        const auto star = pattern.find('*');
        std::optional<std::string> matched;
        if (star == std::string::npos) {
          if (specifier == pattern) matched = "";
        } else {
          const auto prefix = pattern.substr(0, star), suffix = pattern.substr(star + 1);
          if (specifier.size() >= prefix.size() + suffix.size() && specifier.starts_with(prefix) &&
              specifier.ends_with(suffix)) {
            matched =
                specifier.substr(prefix.size(), specifier.size() - prefix.size() - suffix.size());
          }
        }
        if (!matched) continue;
        for (auto target : targets) {
          if (auto at = target.find('*'); at != std::string::npos) target.replace(at, 1, *matched);
          if (auto base = normalPath(joinPath(aliases->baseDirectory, target))) {
            if (auto found = asScript(*base)) return found;
          }
        }
      }
    }
    return packageFile(specifier);
  };
  Truth truth;
  for (const auto& f : files) truth[f];
  std::size_t specifiers = 0, resolved = 0;
  for (const auto& f : files) {
    for (const auto& specifier : scriptSpecifiers(readText(root / f))) {
      ++specifiers;
      if (auto target = resolve(f, specifier); target && *target != f) {
        ++resolved;
        truth[*target].insert(f);
      }
    }
  }
  std::printf("\n%s: %zu files; %zu of %zu import specifiers name a file of the tree\n",
              title.c_str(), files.size(), resolved, specifiers);
  askAndTally(title, home, project, truth);
  fs::remove_all(home);
}

// ---- Rust

// The text with comments, strings and character literals blanked, line ends kept.
std::string rustCodeOnly(const std::string& text) {
  std::string out = text;
  std::size_t i = 0;
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < out.size(); ++k) {
      if (out[k] != '\n') out[k] = ' ';
    }
  };
  while (i < out.size()) {
    const char c = out[i];
    if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
      const auto end = out.find('\n', i);
      blank(i, end == std::string::npos ? out.size() : end);
      i = end == std::string::npos ? out.size() : end;
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
      int depth = 0;
      std::size_t k = i;
      for (; k + 1 < out.size(); ++k) {
        if (out[k] == '/' && out[k + 1] == '*')
          ++depth, ++k;
        else if (out[k] == '*' && out[k + 1] == '/' && --depth == 0)
          break;
      }
      blank(i, k + 2);
      i = k + 2;
    } else if (c == 'r' && i + 1 < out.size() && (out[i + 1] == '"' || out[i + 1] == '#') &&
               (i == 0 || !identifierByte(out[i - 1]))) {
      // A raw string: r"…", r#"…"#.
      std::size_t k = i + 1, hashes = 0;
      while (k < out.size() && out[k] == '#') ++hashes, ++k;
      if (k >= out.size() || out[k] != '"') {
        ++i;
        continue;
      }
      const std::string close = "\"" + std::string(hashes, '#');
      const auto end = out.find(close, k + 1);
      const auto stop = end == std::string::npos ? out.size() : end + close.size();
      blank(i, stop);
      i = stop;
    } else if (c == '"') {
      std::size_t k = i + 1;
      while (k < out.size() && out[k] != '"') k += out[k] == '\\' ? 2 : 1;
      blank(i, k + 1);
      i = k + 1;
    } else if (c == '\'') {
      // A character literal ('a', '\n', '\u{1F600}'), not a lifetime ('a).
      std::size_t k = i + 1;
      if (k < out.size() && out[k] == '\\') {
        const auto end = out.find('\'', k + 2);
        if (end != std::string::npos && end - i < 12) {
          blank(i, end + 1);
          i = end + 1;
          continue;
        }
      } else if (k + 1 < out.size() && out[k + 1] == '\'') {
        blank(i, k + 2);
        i = k + 2;
        continue;
      }
      ++i;
    } else {
      ++i;
    }
  }
  return out;
}

struct RustModule {
  std::string file;
  const RustModule* parent = nullptr;
  std::map<std::string, std::unique_ptr<RustModule>> children;
};

struct RustCrate {
  std::string folder;                            // of its Cargo.toml
  std::string package;                           // its name, `-` read as `_`
  std::optional<std::string> library;            // its lib root file
  std::map<std::string, std::string> dependsOn;  // local name to package name, `_` for `-`
};

std::string underscored(std::string name) {
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// What this measure reads of a Cargo.toml: the package's name, its lib path, and the keys (with
// `package = …` renames) of every dependencies table.
RustCrate readManifest(const fs::path& file, const std::string& folder) {
  RustCrate crate;
  crate.folder = folder;
  std::ifstream in(file);
  std::string section, line, dependencyTable;
  auto valueOf = [](const std::string& text) {
    const auto open = text.find('"');
    const auto close = open == std::string::npos ? open : text.find('"', open + 1);
    return close == std::string::npos ? std::string() : text.substr(open + 1, close - open - 1);
  };
  auto keyOf = [](const std::string& text) {
    auto key = text.substr(0, text.find('='));
    key.erase(0, key.find_first_not_of(" \t"));
    key.erase(key.find_last_not_of(" \t") + 1);
    std::erase(key, '"');
    return key;
  };
  while (std::getline(in, line)) {
    if (auto hash = line.find('#'); hash != std::string::npos && line.find('"') > hash) {
      line = line.substr(0, hash);
    }
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    line = line.substr(start);
    if (line.starts_with("[")) {
      section = line.substr(1, line.find(']') - 1);
      dependencyTable.clear();
      // [dependencies.foo]: a table of one dependency.
      for (const char* kind : {"dependencies.", "dev-dependencies.", "build-dependencies."}) {
        const auto at = section.find(kind);
        if (at != std::string::npos && (at == 0 || section[at - 1] == '.')) {
          dependencyTable = section.substr(at + std::strlen(kind));
          crate.dependsOn[underscored(dependencyTable)] = underscored(dependencyTable);
        }
      }
      continue;
    }
    const auto key = keyOf(line);
    if (section == "package" && key == "name") crate.package = underscored(valueOf(line));
    if (section == "lib" && key == "path") crate.library = valueOf(line);
    if (!dependencyTable.empty() && key == "package") {
      crate.dependsOn[underscored(dependencyTable)] = underscored(valueOf(line));
    }
    const bool dependencies = section == "dependencies" || section == "dev-dependencies" ||
                              section == "build-dependencies" ||
                              section.ends_with(".dependencies") ||
                              section.ends_with(".dev-dependencies");
    if (dependencies && line.find('=') != std::string::npos) {
      std::string package = key;
      if (auto at = line.find("package"); at != std::string::npos && line.find('{') < at) {
        package = valueOf(line.substr(at));
      }
      crate.dependsOn[underscored(key)] = underscored(package);
    }
  }
  return crate;
}

// Each path a `use` declaration's tree stands for, as segments.
void expandUseTree(const std::string& tree, std::vector<std::string> prefix,
                   std::vector<std::vector<std::string>>& out) {
  std::size_t i = 0;
  auto skipSpace = [&] {
    while (i < tree.size() && std::isspace(static_cast<unsigned char>(tree[i]))) ++i;
  };
  while (true) {
    skipSpace();
    if (i >= tree.size()) break;
    if (tree[i] == '{') {
      // The groups split at top-level commas.
      int depth = 0;
      std::size_t start = i + 1;
      for (std::size_t k = i; k < tree.size(); ++k) {
        if (tree[k] == '{') ++depth;
        if (tree[k] == '}') --depth;
        if ((tree[k] == ',' && depth == 1) || (tree[k] == '}' && depth == 0)) {
          const auto item = tree.substr(start, k - start);
          if (item.find_first_not_of(" \t\r\n") != std::string::npos) {
            expandUseTree(item, prefix, out);
          }
          start = k + 1;
          if (depth == 0) break;
        }
      }
      return;
    }
    if (tree[i] == '*') {
      prefix.push_back("*");
      break;
    }
    std::size_t end = i;
    while (end < tree.size() && identifierByte(tree[end])) ++end;
    if (end == i) break;
    const auto segment = tree.substr(i, end - i);
    i = end;
    if (segment == "self" && !prefix.empty()) {
      // `a::{self}` is a itself.
    } else if (segment == "as") {
      break;
    } else {
      prefix.push_back(segment);
    }
    skipSpace();
    if (tree.compare(i, 2, "::") == 0) {
      i += 2;
      continue;
    }
    break;
  }
  if (!prefix.empty()) out.push_back(prefix);
}

// The paths a file names: its `use` trees, expanded, and the `a::b::c` paths of its code.
std::vector<std::vector<std::string>> rustPaths(const std::string& code) {
  std::vector<std::vector<std::string>> paths;
  for (std::size_t at = code.find("use"); at != std::string::npos; at = code.find("use", at + 3)) {
    if ((at > 0 && identifierByte(code[at - 1])) ||
        (at + 3 < code.size() && identifierByte(code[at + 3]))) {
      continue;
    }
    const auto end = code.find(';', at);
    if (end == std::string::npos) break;
    auto tree = code.substr(at + 3, end - at - 3);
    if (tree.starts_with("::")) tree = tree.substr(2);
    expandUseTree(tree, {}, paths);
  }
  for (std::size_t i = 0; i < code.size();) {
    if (!identifierByte(code[i]) || (i > 0 && identifierByte(code[i - 1]))) {
      ++i;
      continue;
    }
    std::vector<std::string> segments;
    std::size_t k = i;
    while (true) {
      std::size_t end = k;
      while (end < code.size() && identifierByte(code[end])) ++end;
      if (end == k) break;
      segments.push_back(code.substr(k, end - k));
      if (code.compare(end, 2, "::") != 0) {
        k = end;
        break;
      }
      k = end + 2;
    }
    if (segments.size() >= 2) paths.push_back(segments);
    i = std::max(k, i + 1);
  }
  return paths;
}

void rustEvaluation(const fs::path& root) {
  const std::string title = "Rust " + root.string();
  if (!fs::exists(root)) {
    std::printf("%s: skipped, no checkout\n", title.c_str());
    return;
  }
  const fs::path home = scratchHome("rust");
  ingest(home, root);
  const std::string project = root.lexically_normal().string();
  const auto files = storedFiles(home, project, {"rust"});
  std::vector<RustCrate> crates;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const auto name = it->path().filename().string();
    if (it->is_directory() && (name == "target" || name.starts_with("."))) {
      it.disable_recursion_pending();
      continue;
    }
    if (name != "Cargo.toml") continue;
    const auto folder = fs::relative(it->path().parent_path(), root).lexically_normal();
    auto crate = readManifest(it->path(), folder == "." ? std::string() : folder.generic_string());
    if (crate.package.empty()) continue;
    crate.library = crate.library ? normalPath(joinPath(crate.folder, *crate.library))
                                  : std::optional(joinPath(crate.folder, "src/lib.rs"));
    if (crate.library && !files.contains(*crate.library)) crate.library.reset();
    crates.push_back(std::move(crate));
  }
  std::map<std::string, const RustCrate*> crateNamed;
  for (const auto& crate : crates) crateNamed[crate.package] = &crate;

  // Each root's module tree; every file's module.
  std::vector<std::unique_ptr<RustModule>> roots;
  std::map<std::string, std::pair<const RustModule*, const RustCrate*>> moduleOf;
  std::map<std::string, std::string> codeOf;
  auto code = [&](const std::string& file) -> const std::string& {
    auto it = codeOf.find(file);
    if (it == codeOf.end()) it = codeOf.emplace(file, rustCodeOnly(readText(root / file))).first;
    return it->second;
  };
  Truth truth;
  for (const auto& f : files) truth[f];
  std::function<void(RustModule&, const RustCrate&, bool)> grow = [&](RustModule& module,
                                                                      const RustCrate& crate,
                                                                      bool ownsFolder) {
    moduleOf.emplace(module.file, std::pair{&module, &crate});
    const auto folder = ownsFolder ? directoryOf(module.file)
                                   : joinPath(directoryOf(module.file),
                                              fs::path(module.file).stem().generic_string());
    // automod::dir!("tests/x") makes each file of that folder a module of the file.
    const auto raw = readText(root / module.file);
    constexpr std::string_view kAutomod = "automod::dir!(\"";
    for (auto at = raw.find(kAutomod); at != std::string::npos; at = raw.find(kAutomod, at + 1)) {
      const auto open = at + kAutomod.size();
      const auto close = raw.find('"', open);
      if (close == std::string::npos) break;
      const auto dir = joinPath(crate.folder, raw.substr(open, close - open));
      for (const auto& f : files) {
        if (directoryOf(f) != dir || f == module.file || !f.ends_with(".rs") ||
            moduleOf.contains(f)) {
          continue;
        }
        auto sub = std::make_unique<RustModule>();
        sub->file = f;
        sub->parent = &module;
        auto& slot = module.children[fs::path(f).stem().string()] = std::move(sub);
        grow(*slot, crate, false);
      }
    }
    std::istringstream lines(code(module.file));
    for (std::string line; std::getline(lines, line);) {
      std::string_view text(line);
      text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t")));
      if (text.starts_with("pub")) {
        text.remove_prefix(3);
        if (text.starts_with("(")) text.remove_prefix(std::min(text.size(), text.find(')') + 1));
        text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t")));
      }
      if (!text.starts_with("mod ")) continue;
      text.remove_prefix(4);
      std::size_t end = 0;
      while (end < text.size() && identifierByte(text[end])) ++end;
      const std::string name(text.substr(0, end));
      auto rest = text.substr(end);
      rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
      if (name.empty() || !rest.starts_with(";") || moduleOf.contains(joinPath(folder, name))) {
        continue;
      }
      std::optional<std::string> child;
      for (const auto& candidate :
           {joinPath(folder, name + ".rs"), joinPath(folder, name + "/mod.rs")}) {
        if (files.contains(candidate) && !moduleOf.contains(candidate)) child = candidate;
        if (child) break;
      }
      if (!child) continue;
      truth[*child].insert(module.file);  // the declaring file uses its module
      auto sub = std::make_unique<RustModule>();
      sub->file = *child;
      sub->parent = &module;
      auto& slot = module.children[name] = std::move(sub);
      grow(*slot, crate, child->ends_with("/mod.rs"));
    }
  };
  for (const auto& crate : crates) {
    std::vector<std::string> rootFiles;
    if (crate.library) rootFiles.push_back(*crate.library);
    if (files.contains(joinPath(crate.folder, "src/main.rs"))) {
      rootFiles.push_back(joinPath(crate.folder, "src/main.rs"));
    }
    for (const char* place : {"src/bin", "tests", "examples", "benches"}) {
      const auto folder = joinPath(crate.folder, place);
      for (const auto& f : files) {
        if (directoryOf(f) == folder ||
            (f.ends_with("/main.rs") && directoryOf(directoryOf(f)) == folder)) {
          rootFiles.push_back(f);
        }
      }
    }
    for (const auto& file : rootFiles) {
      if (moduleOf.contains(file)) continue;
      auto module = std::make_unique<RustModule>();
      module->file = file;
      grow(*module, crate, true);
      roots.push_back(std::move(module));
    }
  }
  // Each path of each file of a module tree, to the file of the deepest module it names.
  std::size_t named = 0;
  for (const auto& [file, place] : moduleOf) {
    const auto [module, crate] = place;
    for (const auto& path : rustPaths(code(file))) {
      const RustModule* at = nullptr;
      std::size_t next = 1;
      const auto& first = path[0];
      if (first == "crate") {
        at = module;
        while (at->parent) at = at->parent;
      } else if (first == "self") {
        at = module;
      } else if (first == "super") {
        at = module->parent;
        while (at && next < path.size() && path[next] == "super") at = at->parent, ++next;
      } else if (auto child = module->children.find(first); child != module->children.end()) {
        at = child->second.get();
      } else {
        std::optional<std::string> package;
        if (auto dependency = crate->dependsOn.find(first); dependency != crate->dependsOn.end()) {
          package = dependency->second;
        } else if (first == crate->package && crate->library && file != *crate->library) {
          package = crate->package;
        }
        if (package) {
          if (auto other = crateNamed.find(*package);
              other != crateNamed.end() && other->second->library) {
            if (auto lib = moduleOf.find(*other->second->library); lib != moduleOf.end()) {
              at = lib->second.first;
            }
          }
        }
      }
      if (!at) continue;
      for (; next < path.size(); ++next) {
        auto child = at->children.find(path[next]);
        if (child == at->children.end()) break;
        at = child->second.get();
      }
      if (at->file == file) continue;
      ++named;
      truth[at->file].insert(file);
    }
  }
  std::printf("\n%s: %zu files, %zu crates, %zu in module trees; %zu paths name another file\n",
              title.c_str(), files.size(), crates.size(), moduleOf.size(), named);
  askAndTally(title, home, project, truth);
  fs::remove_all(home);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> typescript, rust;
  auto addAll = [](std::vector<std::string>& into, const std::string& list) {
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ':');) {
      if (!item.empty()) into.push_back(item);
    }
  };
  addAll(typescript, fromEnv("NODREL_BENCH_TS_WORKSPACES", ""));
  addAll(rust, fromEnv("NODREL_BENCH_RUST_WORKSPACES", ""));
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--typescript") == 0) typescript.push_back(argv[i + 1]);
    if (std::strcmp(argv[i], "--rust") == 0) rust.push_back(argv[i + 1]);
  }
  if (typescript.empty()) std::printf("TypeScript workspace: skipped, none given\n");
  for (const auto& tree : typescript) typescriptEvaluation(fs::path(tree).lexically_normal());
  if (rust.empty()) std::printf("Rust workspace: skipped, none given\n");
  for (const auto& tree : rust) rustEvaluation(fs::path(tree).lexically_normal());
  return 0;
}
