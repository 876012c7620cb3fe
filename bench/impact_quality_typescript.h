// bench/impact_quality_typescript.h: the truth of the TypeScript workspace measure: the file each
// import specifier names, read by this measure's own rules (see impact_quality_workspaces.cpp).
#pragma once

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/impact_quality_support.h"

namespace nodrel::bench::impact {

// The text with comments blanked; strings stay, since the specifiers are strings.
inline std::string withoutComments(const std::string& text) {
  // Blanks comment bytes with spaces instead of removing them, so the text keeps its length and
  // every offset stays put. Newlines inside block comments are kept as well.
  std::string out = text;
  std::size_t i = 0;
  while (i < out.size()) {
    const char c = out[i];
    if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
      // An unterminated block comment is blanked to the end of the text.
      while (i < out.size() && !(out[i] == '*' && i + 1 < out.size() && out[i + 1] == '/')) {
        if (out[i] != '\n') out[i] = ' ';
        ++i;
      }
      // Blanks the closing star and slash, or fewer bytes if the text ends first.
      for (int k = 0; k < 2 && i < out.size(); ++k) out[i++] = ' ';
    } else if (c == '"' || c == '\'' || c == '`') {
      ++i;
      // Template literals may span lines, but a single- or double-quoted string ends at a newline.
      // A backslash skips the byte after it, so an escaped quote does not close the string.
      while (i < out.size() && out[i] != c && (c == '`' || out[i] != '\n')) {
        i += out[i] == '\\' ? 2 : 1;
      }
      // Steps past the closing quote. At the end of the text this can reach one past the size,
      // which the loop condition stops.
      ++i;
    } else {
      ++i;
    }
  }
  return out;
}

// Finds each keyword in turn across the whole text, so results are grouped by keyword, not in text
// order. Repeats are kept. For example, `import x from "a"` yields "a" once, through "from",
// because the string after "import" is not quoted.
inline std::vector<std::string> scriptSpecifiers(const std::string& raw) {
  const std::string text = withoutComments(raw);
  std::vector<std::string> found;
  auto skipSpace = [&](std::size_t at) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    return at;
  };
  // Reads only single or double quotes, so a backtick specifier yields nothing. The string ends at
  // the next byte equal to its opening quote, with no escape handling.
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
      // Skips a keyword that is part of a longer identifier, as judged by identifierByte, or that
      // follows a dot, as in a member such as `x.require`.
      if ((at > 0 && (identifierByte(text[at - 1]) || text[at - 1] == '.')) ||
          (at + length < text.size() && identifierByte(text[at + length]))) {
        continue;
      }
      auto next = skipSpace(at + length);
      const bool call = next < text.size() && text[next] == '(';
      // `require` counts only as a call, and `from` only when it is not called. `import` counts
      // both as `import "x"` and as `import("x")`.
      if (std::strcmp(keyword, "require") == 0 && !call) continue;
      if (std::strcmp(keyword, "from") == 0 && call) continue;
      if (call) next = skipSpace(next + 1);
      if (auto specifier = quoted(next)) found.push_back(*specifier);
    }
  }
  return found;
}

// tsconfig.json allows comments and trailing commas; JSON does not.
inline std::optional<json> readLooseJson(const fs::path& file) {
  // After comments are blanked, drops each comma whose next non-blank byte is a closing brace or
  // bracket. A parse failure yields nullopt, so an unreadable config acts as if it were absent.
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

// Holds the `paths` patterns in the config's key order, each with its list of target strings.
struct PathAliases {
  std::string baseDirectory;  // where the targets are relative to
  std::vector<std::pair<std::string, std::vector<std::string>>> paths;
};

// Ingests the tree into a scratch home and builds the truth, each file mapped to the files that
// import it, from the files' own text. It then asks the server and tallies the answers, and
// removes the home at the end. Package lookups and tsconfig aliases are gathered once and cached
// per folder.
inline void typescriptEvaluation(const fs::path& root) {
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
  // Tries, in order: the path itself; a built name mapped back to a source (for example,
  // "src/a.js" becomes "src/a.ts" if only that is stored); the path with each extension; then the
  // folder's index file.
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
  // Skips node_modules and dot folders. A manifest that fails to parse is ignored, and a later
  // manifest with the same name overwrites an earlier one. The root package's folder is stored as
  // empty.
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
    // Example: folder "packages/core" with target "./dist/x.mjs" becomes "src/x.mjs", then
    // "src/x", then "packages/core/src/x". From there, asScript may find "packages/core/src/x.ts".
    // Only the first matching extension is stripped.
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
    // Depth-first, returns the first string it meets. nlohmann::json objects iterate in sorted key
    // order, so "default" is tried before "import", "require" and "types".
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
    // Picks the longest package name that equals the specifier or prefixes it at a slash. For
    // example, "@s/a/b" with packages "@s/a" and "@s" picks "@s/a", with subpath "/b" and key
    // "./b".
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
      // Keys starting with a dot sort before letters, so the first key tells a subpath map from a
      // conditions-only object. A conditions-only object answers only the package root.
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
              // Stops at the first pattern that fits, even when it gave no target.
              break;
            }
          }
        }
      } else if (key == ".") {
        target = firstTarget(exports);
      }
      // If the exports target leads to no stored source, the manifest fields and the folder
      // guesses below are still tried.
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
    // The last guess is the subpath below src/, then below the package folder; an empty subpath
    // means index. For example, "pkg/x" tries "<folder>/src/x" and then "<folder>/x".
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
  // The depth cap ends chains and cycles of `extends`. Its check comes after the read, so one
  // extra file is parsed. An `extends` that is not a file path next to the config is ignored.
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
    // A config's own `paths` fully replace the inherited ones, with no merge. Inherited aliases
    // keep the base directory of the config that declared them. Without baseUrl, targets are
    // relative to the declaring config's folder.
    if (options.contains("paths") && options["paths"].is_object()) {
      PathAliases aliases;
      aliases.baseDirectory = here;
      if (options.contains("baseUrl") && options["baseUrl"].is_string()) {
        aliases.baseDirectory =
            normalPath(joinPath(here, options["baseUrl"].get<std::string>())).value_or(here);
      }
      for (const auto& [pattern, targets] : options["paths"].items()) {
        std::vector<std::string> list;
        // Non-string targets are dropped.
        for (const auto& target : targets) {
          if (target.is_string()) list.push_back(target.get<std::string>());
        }
        aliases.paths.emplace_back(pattern, list);
      }
      return aliases;
    }
    return inherited;
  };
  // Walks up from the folder until it reaches a cached folder or one holding a tsconfig.json.
  // Every folder walked gets that same answer. For example, a lookup for "packages/a/src" with a
  // config in "packages/a" caches both folders. The returned reference stays valid, since std::map
  // entries do not move when others are inserted.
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
      // The empty folder stands for the root, the last place looked at.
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
    // A relative specifier resolves against the importer's folder only, never through aliases or
    // packages.
    if (specifier.starts_with("./") || specifier.starts_with("../") || specifier == "." ||
        specifier == "..") {
      auto base = normalPath(joinPath(folder, specifier));
      return base ? asScript(*base) : std::nullopt;
    }
    if (const auto& aliases = aliasesOf(folder)) {
      // Patterns are tried in order. A pattern that matches but leads to no file lets later
      // patterns try.
      for (const auto& [pattern, targets] : aliases->paths) {
        const auto star = pattern.find('*');
        std::optional<std::string> matched;
        if (star == std::string::npos) {
          // An exact pattern captures nothing, so a star in its targets becomes empty.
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
          // Only the first star of a target is replaced.
          if (auto at = target.find('*'); at != std::string::npos) target.replace(at, 1, *matched);
          if (auto base = normalPath(joinPath(aliases->baseDirectory, target))) {
            if (auto found = asScript(*base)) return found;
          }
        }
      }
    }
    // Whatever `paths` did not settle goes to the tree's packages. Builtins and outside packages
    // give nullopt.
    return packageFile(specifier);
  };
  Truth truth;
  // Gives every file an entry, even one with no users.
  for (const auto& f : files) truth[f];
  std::size_t specifiers = 0, resolved = 0;
  for (const auto& f : files) {
    for (const auto& specifier : scriptSpecifiers(readText(root / f))) {
      ++specifiers;
      // A file's import of itself counts neither as resolved nor as a user. Repeated imports of
      // one target count each time in the tally, but once in the truth's set.
      if (auto target = resolve(f, specifier); target && *target != f) {
        ++resolved;
        truth[*target].insert(f);
      }
    }
  }
  std::printf("\n%s: %zu files; %zu of %zu import specifiers name a file of the tree\n",
              title.c_str(), files.size(), resolved, specifiers);
  // The scratch home must outlive the questions, so it is removed only afterwards.
  askAndTally(title, home, project, truth);
  fs::remove_all(home);
}

}  // namespace nodrel::bench::impact
