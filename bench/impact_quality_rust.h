// bench/impact_quality_rust.h: the truth of the Rust workspace measure: each crate's module tree
// and the file each path names, read by this measure's own rules (see
// impact_quality_workspaces.cpp).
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

// The text with comments, strings and character literals blanked, line ends kept.
inline std::string rustCodeOnly(const std::string& text) {
  // Work on a copy so every byte keeps its offset; callers read the result line by line and by
  // position.
  std::string out = text;
  std::size_t i = 0;
  // Overwrites with spaces and leaves each '\n' in place, so the blanked text has exactly the
  // lines of the input.
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < out.size(); ++k) {
      if (out[k] != '\n') out[k] = ' ';
    }
  };
  while (i < out.size()) {
    const char c = out[i];
    // A line comment is blanked up to its newline, which is kept; with no newline it runs to the
    // end of the text.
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
      // When no closer is found, k stops at the last byte and the blank and the jump run past the
      // end; blank clamps, and the outer loop then ends.
      blank(i, k + 2);
      i = k + 2;
    } else if (c == 'r' && i + 1 < out.size() && (out[i + 1] == '"' || out[i + 1] == '#') &&
               (i == 0 || !identifierByte(out[i - 1]))) {
      // A raw string: r"…", r#"…"#.
      std::size_t k = i + 1, hashes = 0;
      while (k < out.size() && out[k] == '#') ++hashes, ++k;
      // An r followed by hashes but no quote, such as the raw identifier r#match, is not a string,
      // so only the r is passed over.
      if (k >= out.size() || out[k] != '"') {
        ++i;
        continue;
      }
      // The closer is a quote followed by as many hashes as the opener had: r##"a"#b"## closes
      // only at "##, so the inner "# stays inside.
      const std::string close = "\"" + std::string(hashes, '#');
      const auto end = out.find(close, k + 1);
      const auto stop = end == std::string::npos ? out.size() : end + close.size();
      blank(i, stop);
      i = stop;
    } else if (c == '"') {
      // Each backslash skips two bytes, so an escaped quote such as \" does not end the string; a
      // b prefix is passed over as code and the quote handled here.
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

// A node of a crate's module tree: the file it lives in, a non-owning pointer up to the module
// that declared it (null at a root), and the modules it owns, keyed by the name a path uses for
// them.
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

// Cargo names may hold hyphens while Rust code names the crate with underscores, so "my-crate" is
// compared as "my_crate".
inline std::string underscored(std::string name) {
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// What this measure reads of a Cargo.toml: the package's name, its lib path, and the keys (with
// `package = …` renames) of every dependencies table.
inline RustCrate readManifest(const fs::path& file, const std::string& folder) {
  // Reads the manifest line by line, tracking the current [section] and, inside a
  // [dependencies.foo] style table, that table's dependency name.
  RustCrate crate;
  crate.folder = folder;
  std::ifstream in(file);
  std::string section, line, dependencyTable;
  // The text between the first two double quotes, or an empty string when there are fewer than
  // two.
  auto valueOf = [](const std::string& text) {
    const auto open = text.find('"');
    const auto close = open == std::string::npos ? open : text.find('"', open + 1);
    return close == std::string::npos ? std::string() : text.substr(open + 1, close - open - 1);
  };
  // The text before '=', trimmed and stripped of quotes, so both name = … and "name" = … give
  // name.
  auto keyOf = [](const std::string& text) {
    auto key = text.substr(0, text.find('='));
    key.erase(0, key.find_first_not_of(" \t"));
    key.erase(key.find_last_not_of(" \t") + 1);
    std::erase(key, '"');
    return key;
  };
  while (std::getline(in, line)) {
    // A '#' is taken as a comment only when no quote comes before it (find returns npos, the
    // largest value, when there is no quote), so a '#' after a quote is left in the line.
    if (auto hash = line.find('#'); hash != std::string::npos && line.find('"') > hash) {
      line = line.substr(0, hash);
    }
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    line = line.substr(start);
    if (line.starts_with("[")) {
      // The text between '[' and the first ']', such as package or target.x.dependencies.
      section = line.substr(1, line.find(']') - 1);
      dependencyTable.clear();
      // [dependencies.foo]: a table of one dependency.
      for (const char* kind : {"dependencies.", "dev-dependencies.", "build-dependencies."}) {
        const auto at = section.find(kind);
        // The match must start the section or follow a dot: in dev-dependencies.foo the plain kind
        // is found after '-' and rejected, and the dev- kind matches.
        if (at != std::string::npos && (at == 0 || section[at - 1] == '.')) {
          dependencyTable = section.substr(at + std::strlen(kind));
          // A dependency table first maps its own name to itself; a later package = … line in the
          // table overrides it.
          crate.dependsOn[underscored(dependencyTable)] = underscored(dependencyTable);
        }
      }
      continue;
    }
    const auto key = keyOf(line);
    if (section == "package" && key == "name") crate.package = underscored(valueOf(line));
    if (section == "lib" && key == "path") crate.library = valueOf(line);
    // Inside [dependencies.foo], package = "bar" makes foo stand for the package bar.
    if (!dependencyTable.empty() && key == "package") {
      crate.dependsOn[underscored(dependencyTable)] = underscored(valueOf(line));
    }
    // Tables whose lines are key = value dependencies, including target-specific ones that end in
    // .dependencies or .dev-dependencies.
    const bool dependencies = section == "dependencies" || section == "dev-dependencies" ||
                              section == "build-dependencies" ||
                              section.ends_with(".dependencies") ||
                              section.ends_with(".dev-dependencies");
    if (dependencies && line.find('=') != std::string::npos) {
      std::string package = key;
      // An inline table that renames, my-dep = { package = "real-dep" }, maps my_dep to real_dep;
      // serde = "1" maps serde to itself.
      if (auto at = line.find("package"); at != std::string::npos && line.find('{') < at) {
        package = valueOf(line.substr(at));
      }
      crate.dependsOn[underscored(key)] = underscored(package);
    }
  }
  return crate;
}

// Each path a `use` declaration's tree stands for, as segments.
inline void expandUseTree(const std::string& tree, std::vector<std::string> prefix,
                          std::vector<std::vector<std::string>>& out) {
  // Walks one tree left to right, appending segments to prefix; a braced group hands each item to
  // a recursive call with the prefix so far.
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
      // k starts on the '{' itself, so depth is 1 inside the group, commas at depth 1 split items,
      // and the '}' that brings depth to 0 ends the last item.
      std::size_t start = i + 1;
      for (std::size_t k = i; k < tree.size(); ++k) {
        if (tree[k] == '{') ++depth;
        if (tree[k] == '}') --depth;
        if ((tree[k] == ',' && depth == 1) || (tree[k] == '}' && depth == 0)) {
          const auto item = tree.substr(start, k - start);
          if (item.find_first_not_of(" \t\r\n") != std::string::npos) {
            // For "a::{b, c::{d, self}}" the calls yield [a,b], [a,c,d] and [a,c]; blank items, as
            // after a trailing comma, are skipped.
            expandUseTree(item, prefix, out);
          }
          start = k + 1;
          if (depth == 0) break;
        }
      }
      // A group ends the tree, and the prefix before it is not itself output.
      return;
    }
    if (tree[i] == '*') {
      // A glob keeps "*" as its last segment, so a::* gives [a,*].
      prefix.push_back("*");
      break;
    }
    std::size_t end = i;
    while (end < tree.size() && identifierByte(tree[end])) ++end;
    // A byte that neither starts a segment nor is handled above ends the tree with the prefix
    // gathered so far.
    if (end == i) break;
    const auto segment = tree.substr(i, end - i);
    i = end;
    // A leading self, as in self::x, is kept, since path resolution reads it as the current
    // module.
    if (segment == "self" && !prefix.empty()) {
      // `a::{self}` is a itself.
    } else if (segment == "as") {
      // An alias ends the path: a::b as c gives [a,b].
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
  // An empty prefix, from an empty tree or a bare group, adds nothing.
  if (!prefix.empty()) out.push_back(prefix);
}

// The paths a file names: its `use` trees, expanded, and the `a::b::c` paths of its code.
inline std::vector<std::vector<std::string>> rustPaths(const std::string& code) {
  std::vector<std::vector<std::string>> paths;
  // Only whole-word use counts: the bytes on both sides must not be identifier bytes, so user or
  // reuse are skipped.
  for (std::size_t at = code.find("use"); at != std::string::npos; at = code.find("use", at + 3)) {
    if ((at > 0 && identifierByte(code[at - 1])) ||
        (at + 3 < code.size() && identifierByte(code[at + 3]))) {
      continue;
    }
    const auto end = code.find(';', at);
    if (end == std::string::npos) break;
    // The tree runs to the next ';'; a leading :: (the global path form) is dropped so the first
    // segment is a crate name.
    auto tree = code.substr(at + 3, end - at - 3);
    if (tree.starts_with("::")) tree = tree.substr(2);
    expandUseTree(tree, {}, paths);
  }
  for (std::size_t i = 0; i < code.size();) {
    // A path can start only at the first byte of an identifier.
    if (!identifierByte(code[i]) || (i > 0 && identifierByte(code[i - 1]))) {
      ++i;
      continue;
    }
    std::vector<std::string> segments;
    std::size_t k = i;
    // Gathers identifiers joined by :: with no spaces: std::mem::swap(x) gives [std,mem,swap]. A
    // path written in a use line is met again by this scan.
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
    // Resumes after the path; the max keeps the scan moving when nothing was read.
    i = std::max(k, i + 1);
  }
  return paths;
}

inline void rustEvaluation(const fs::path& root) {
  const std::string title = "Rust " + root.string();
  // No checkout is reported and skipped, not an error.
  if (!fs::exists(root)) {
    std::printf("%s: skipped, no checkout\n", title.c_str());
    return;
  }
  const fs::path home = scratchHome("rust");
  ingest(home, root);
  const std::string project = root.lexically_normal().string();
  // Only the files ingestion stored as Rust can join a module tree or be a target.
  const auto files = storedFiles(home, project, {"rust"});
  std::vector<RustCrate> crates;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const auto name = it->path().filename().string();
    // Build output and hidden folders are not walked.
    if (it->is_directory() && (name == "target" || name.starts_with("."))) {
      it.disable_recursion_pending();
      continue;
    }
    if (name != "Cargo.toml") continue;
    const auto folder = fs::relative(it->path().parent_path(), root).lexically_normal();
    // The root manifest's folder is "" rather than ".", so joinPath adds no prefix.
    auto crate = readManifest(it->path(), folder == "." ? std::string() : folder.generic_string());
    // A manifest with no [package] name, such as a workspace-only one, yields no crate.
    if (crate.package.empty()) continue;
    // A declared lib path is resolved against the crate folder (and lost if it climbs above the
    // root); otherwise src/lib.rs is assumed. Either is dropped when ingestion did not store that
    // file.
    crate.library = crate.library ? normalPath(joinPath(crate.folder, *crate.library))
                                  : std::optional(joinPath(crate.folder, "src/lib.rs"));
    if (crate.library && !files.contains(*crate.library)) crate.library.reset();
    crates.push_back(std::move(crate));
  }
  std::map<std::string, const RustCrate*> crateNamed;
  // Points into crates, which no longer changes; a package name met twice keeps the later crate.
  for (const auto& crate : crates) crateNamed[crate.package] = &crate;

  // Each root's module tree; every file's module.
  std::vector<std::unique_ptr<RustModule>> roots;
  std::map<std::string, std::pair<const RustModule*, const RustCrate*>> moduleOf;
  // Each file's code-only text, made once; references into the map stay valid as it grows.
  std::map<std::string, std::string> codeOf;
  auto code = [&](const std::string& file) -> const std::string& {
    auto it = codeOf.find(file);
    if (it == codeOf.end()) it = codeOf.emplace(file, rustCodeOnly(readText(root / file))).first;
    return it->second;
  };
  Truth truth;
  // Gives every stored file an entry, even one with no users, since askAndTally reads targets with
  // at.
  for (const auto& f : files) truth[f];
  std::function<void(RustModule&, const RustCrate&, bool)> grow = [&](RustModule& module,
                                                                      const RustCrate& crate,
                                                                      bool ownsFolder) {
    // The first tree to reach a file keeps it; every later lookup of moduleOf skips such a file.
    moduleOf.emplace(module.file, std::pair{&module, &crate});
    // The folder that holds child module files: src/lib.rs and a mod.rs own their folder (src),
    // while src/net.rs keeps its children in src/net.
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
        // Only .rs files directly in that folder, not the declaring file and not one already in a
        // tree. Unlike a mod line, such a child records no user.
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
      // Strips pub and a visibility such as pub(crate) before looking for mod.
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
      // Only declarations ending in ';' name another file; an inline mod name { … } is skipped.
      if (name.empty() || !rest.starts_with(";") || moduleOf.contains(joinPath(folder, name))) {
        continue;
      }
      std::optional<std::string> child;
      // In src/lib.rs, mod net; tries src/net.rs before src/net/mod.rs; the first stored file not
      // yet in a tree wins.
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
      // A mod.rs child owns its folder, so its own children sit beside it.
      grow(*slot, crate, child->ends_with("/mod.rs"));
    }
  };
  for (const auto& crate : crates) {
    std::vector<std::string> rootFiles;
    if (crate.library) rootFiles.push_back(*crate.library);
    // Roots are the lib, src/main.rs, each file directly in src/bin, tests, examples or benches,
    // and a main.rs one folder below them, as in src/bin/tool/main.rs.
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
      // A root already pulled into a tree, for example by automod, is not grown again.
      if (moduleOf.contains(file)) continue;
      auto module = std::make_unique<RustModule>();
      module->file = file;
      grow(*module, crate, true);
      roots.push_back(std::move(module));
    }
  }
  // Each path of each file of a module tree, to the file of the deepest module it names.
  std::size_t named = 0;
  // Resolves each path of each file in a tree to the file of the deepest module it names, and
  // records the resolving file as that file's user.
  for (const auto& [file, place] : moduleOf) {
    const auto [module, crate] = place;
    for (const auto& path : rustPaths(code(file))) {
      const RustModule* at = nullptr;
      std::size_t next = 1;
      const auto& first = path[0];
      // crate starts at the root of this file's tree; self at this module.
      if (first == "crate") {
        at = module;
        while (at->parent) at = at->parent;
      } else if (first == "self") {
        at = module;
      } else if (first == "super") {
        // Each further super climbs one more level; climbing past a root leaves at null and the
        // path is skipped.
        at = module->parent;
        while (at && next < path.size() && path[next] == "super") at = at->parent, ++next;
      } else if (auto child = module->children.find(first); child != module->children.end()) {
        at = child->second.get();
      } else {
        std::optional<std::string> package;
        // Otherwise the first segment may be a dependency's local name, or the crate's own package
        // name used from a root other than the lib, such as main.rs; either leads to that
        // package's lib module if it is in a tree.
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
      // Descends while segments name child modules; items and a final "*" stop it. In lib.rs,
      // crate::net::tcp::Stream stops at src/net/tcp.rs.
      for (; next < path.size(); ++next) {
        auto child = at->children.find(path[next]);
        if (child == at->children.end()) break;
        at = child->second.get();
      }
      // A path that resolves to its own file records nothing.
      if (at->file == file) continue;
      // Counts every path that named another file, so one use seen twice counts twice while the
      // user set keeps it once.
      ++named;
      truth[at->file].insert(file);
    }
  }
  std::printf("\n%s: %zu files, %zu crates, %zu in module trees; %zu paths name another file\n",
              title.c_str(), files.size(), crates.size(), moduleOf.size(), named);
  askAndTally(title, home, project, truth);
  // The scratch home holds the ingested store and is removed once the figures are printed.
  fs::remove_all(home);
}

}  // namespace nodrel::bench::impact
