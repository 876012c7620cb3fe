#include "codeintel/imports/rust.h"

#include <cctype>
#include <map>

#include "codeintel/imports/config_files.h"

namespace nodrel::codeintel::imports {
namespace {

// What a dependency entry of a Cargo.toml says about where the crate lies.
struct CrateDependency {
  std::optional<std::string> path;     // relative to the manifest's folder
  std::optional<std::string> package;  // the crate's own name, when renamed
  bool workspace = false;              // "workspace = true": the workspace's entry holds it
};

struct CrateManifest {
  std::string directory;
  std::optional<std::string> name;     // [package] name
  std::optional<std::string> libName;  // [lib] name
  std::optional<std::string> libPath;  // [lib] path
  bool isWorkspace = false;
  // By the name code uses ("-" as "_"): [dependencies] and its kin, and for a workspace root
  // [workspace.dependencies].
  std::map<std::string, CrateDependency> dependencies;
  std::map<std::string, CrateDependency> workspaceDependencies;
};

// A crate name as code writes it.
std::string codeName(std::string_view name) {
  std::string out(name);
  for (auto& c : out) {
    if (c == '-') c = '_';
  }
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// The line without its comment: a "#" outside a string.
std::string_view withoutComment(std::string_view line) {
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote) {
      if (c == '\\' && quote == '"')
        ++i;
      else if (c == quote)
        quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#') {
      return line.substr(0, i);
    }
  }
  return line;
}

// A TOML key or string value without its quotes.
std::string unquoted(std::string_view text) {
  text = trimmed(text);
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  return std::string(text);
}

// A dotted TOML key split at the dots outside quotes.
std::vector<std::string> keyParts(std::string_view key) {
  std::vector<std::string> parts;
  std::string part;
  char quote = 0;
  for (char c : key) {
    if (quote) {
      if (c == quote) quote = 0;
      part += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      part += c;
    } else if (c == '.') {
      parts.push_back(unquoted(part));
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(unquoted(part));
  return parts;
}

// The fields of a dependency that say where it lies, from "key = value" inside its table.
void readDependencyField(CrateDependency& dependency, const std::string& key,
                         std::string_view value) {
  if (key == "path") dependency.path = unquoted(value);
  if (key == "package") dependency.package = unquoted(value);
  if (key == "workspace") dependency.workspace = trimmed(value) == "true";
}

// "{ path = "../x", package = "y" }", or a version string.
CrateDependency dependencyOf(std::string_view value) {
  CrateDependency dependency;
  value = trimmed(value);
  if (!value.starts_with("{")) return dependency;
  value.remove_prefix(1);
  if (value.ends_with("}")) value.remove_suffix(1);
  for (auto field : split(value, ",")) {
    const auto equals = field.find('=');
    if (equals == std::string_view::npos) continue;
    readDependencyField(dependency, unquoted(field.substr(0, equals)), field.substr(equals + 1));
  }
  return dependency;
}

bool isDependencyTable(std::string_view name) {
  return name == "dependencies" || name == "dev-dependencies" || name == "build-dependencies";
}

// The parts of Cargo.toml that say which crates a crate's code names; inline tables stand on
// one line, as TOML requires.
CrateManifest readManifest(const std::string& directory, std::string_view text) {
  CrateManifest manifest;
  manifest.directory = directory;
  std::vector<std::string> table;
  for (auto rawLine : split(text, "\n")) {
    const auto line = trimmed(withoutComment(rawLine));
    if (line.empty()) continue;
    if (line.front() == '[') {
      auto name = line;
      while (name.starts_with("[")) name.remove_prefix(1);
      while (name.ends_with("]")) name.remove_suffix(1);
      table = keyParts(trimmed(name));
      if (!table.empty() && table[0] == "workspace") manifest.isWorkspace = true;
      continue;
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    auto key = keyParts(trimmed(line.substr(0, equals)));
    const auto value = line.substr(equals + 1);
    if (table.size() == 1 && table[0] == "package" && key == std::vector<std::string>{"name"}) {
      manifest.name = unquoted(value);
      continue;
    }
    if (table.size() == 1 && table[0] == "lib" && key.size() == 1) {
      if (key[0] == "name") manifest.libName = unquoted(value);
      if (key[0] == "path") manifest.libPath = unquoted(value);
      continue;
    }
    // [dependencies], [target.'cfg(…)'.dependencies], [workspace.dependencies]; or one
    // dependency's own table, [dependencies.x].
    const bool workspaceTable = !table.empty() && table[0] == "workspace";
    auto& into = workspaceTable ? manifest.workspaceDependencies : manifest.dependencies;
    if (!table.empty() && isDependencyTable(table.back())) {
      auto& dependency = into[codeName(key[0])];
      if (key.size() == 1) {
        dependency = dependencyOf(value);
      } else if (key.size() == 2) {
        readDependencyField(dependency, key[1], value);
      }
    } else if (table.size() >= 2 && isDependencyTable(table[table.size() - 2]) && key.size() == 1) {
      readDependencyField(into[codeName(table.back())], key[0], value);
    }
  }
  return manifest;
}

// The project's crates and workspaces, each read once.
struct Crates {
  std::vector<CrateManifest> manifests;
  std::unordered_map<std::string, std::size_t> byDirectory;
  std::unordered_map<std::string, std::size_t> byName;  // the name code uses
};

Crates readCrates(const ProjectFiles& files) {
  Crates crates;
  for (const auto& folder : projectFolders(files)) {
    const auto manifestPath = joined(folder, "Cargo.toml");
    auto text = readProjectFile(files, manifestPath);
    if (!text) continue;
    crates.byDirectory.emplace(folder, crates.manifests.size());
    crates.manifests.push_back(readManifest(folder, *text));
  }
  for (std::size_t i = 0; i < crates.manifests.size(); ++i) {
    const auto& manifest = crates.manifests[i];
    if (manifest.libName) crates.byName.try_emplace(codeName(*manifest.libName), i);
    if (manifest.name) crates.byName.try_emplace(codeName(*manifest.name), i);
  }
  return crates;
}

class RustImportRule : public ImportRule {
 public:
  explicit RustImportRule(const ProjectFiles& files) : files_(files) {}

  std::vector<std::string> resolve(const std::string& importer, std::string_view import) override;

 private:
  // The library file of the crate `name` names in `importer`'s crate, when it is a crate of the
  // project.
  std::optional<std::string> otherCrateRoot(const std::string& importer, std::string_view name);
  // The file of the longest module path of parts[next…] below `base`; `rootFile`, when given,
  // is the file of `base` itself.
  std::optional<std::string> moduleBelow(const std::string& base,
                                         const std::optional<std::string>& rootFile,
                                         const std::vector<std::string_view>& parts,
                                         std::size_t next, const std::string& crate) const;

  // Cargo builds each file directly inside src/bin as a binary crate of its own: it is the root
  // of its crate, so its own `mod x;` lies beside it and `crate::` starts from its folder, not
  // from the library's src/.
  static bool isBinaryRoot(const std::string& file) {
    const std::string directory = directoryOf(file);
    return fileNameOf(directory) == "bin" && fileNameOf(directoryOf(directory)) == "src";
  }

  std::string crateRoot(const std::string& importer) const {
    if (isBinaryRoot(importer)) return directoryOf(importer);
    // The nearest folder above the file that holds lib.rs or main.rs, else the nearest "src".
    std::optional<std::string> src;
    for (std::string directory = directoryOf(importer);; directory = directoryOf(directory)) {
      if (has(joined(directory, "lib.rs")) || has(joined(directory, "main.rs"))) return directory;
      if (!src && fileNameOf(directory) == "src") src = directory;
      if (directory.empty()) break;
    }
    return src.value_or(directoryOf(importer));
  }

  std::optional<std::string> moduleFile(const std::string& directory, bool crateRoot) const {
    if (crateRoot) {
      for (const char* name : {"lib.rs", "main.rs"}) {
        if (has(joined(directory, name))) return joined(directory, name);
      }
      return std::nullopt;
    }
    if (!directory.empty() && has(directory + ".rs")) return directory + ".rs";
    if (has(joined(directory, "mod.rs"))) return joined(directory, "mod.rs");
    return std::nullopt;
  }

  bool has(const std::string& path) const { return files_.has(path); }

  const ProjectFiles& files_;
  std::optional<Crates> crates_;  // read on the first import of another crate
};

std::vector<std::string> RustImportRule::resolve(const std::string& importer,
                                                 std::string_view import) {
  // "a::{b, c::d, self}" names each of a::b, a::c::d and a: every item may be a module.
  const auto group = import.starts_with("{") ? 0 : import.find("::{");
  if (group != std::string_view::npos && import.ends_with("}")) {
    const auto prefix = import.substr(0, group);
    const auto open = import.find('{', group);
    const auto inner = import.substr(open + 1, import.size() - open - 2);
    std::vector<std::string> found;
    std::size_t depth = 0, start = 0;
    for (std::size_t i = 0; i <= inner.size(); ++i) {
      if (i < inner.size() && inner[i] == '{') ++depth;
      if (i < inner.size() && inner[i] == '}' && depth > 0) --depth;
      if (i < inner.size() && (inner[i] != ',' || depth > 0)) continue;
      auto item = inner.substr(start, i - start);
      while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front()))) {
        item.remove_prefix(1);
      }
      while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back()))) {
        item.remove_suffix(1);
      }
      start = i + 1;
      if (item.empty()) continue;
      std::string path(prefix);
      if (item != "self") {
        if (!path.empty()) path += "::";
        path += item;
      }
      if (path.empty()) continue;
      auto more = resolve(importer, path);
      found.insert(found.end(), more.begin(), more.end());
    }
    return found;
  }
  // "::x::y" names crate x from the 2015 edition's root.
  while (import.starts_with("::")) import.remove_prefix(2);
  auto parts = split(import, "::");
  // "{A, B}" and "*" name items of the module before them.
  while (!parts.empty() &&
         (parts.back().empty() || parts.back().front() == '{' || parts.back() == "*")) {
    parts.pop_back();
  }
  if (parts.empty()) return {};
  const std::string crate = crateRoot(importer);
  std::string base;
  std::size_t next = 1;
  if (parts[0] == "crate") {
    base = crate;
  } else if (parts[0] == "self" || parts[0] == "super") {
    // A file's own children live in the folder of its name, unless it is mod.rs or a root.
    const auto stem = stemOf(importer);
    base = directoryOf(importer);
    const bool root = base == crate && (stem == "lib" || stem == "main" || isBinaryRoot(importer));
    if (stem != "mod" && !root) {
      base = joined(base, stem);
    }
    next = parts[0] == "self" ? 1 : 0;
    for (; next < parts.size() && parts[next] == "super"; ++next) {
      if (base == crate) return {};
      base = directoryOf(base);
    }
  } else {
    // Another crate: its library's module tree, when the crate is one of the project's.
    auto rootFile = otherCrateRoot(importer, parts[0]);
    if (!rootFile) return {};
    const auto directory = directoryOf(*rootFile);
    if (auto file = moduleBelow(directory, rootFile, parts, 1, directory)) return {*file};
    return {};
  }
  if (auto file = moduleBelow(base, std::nullopt, parts, next, crate)) return {*file};
  return {};
}

std::optional<std::string> RustImportRule::moduleBelow(const std::string& base,
                                                       const std::optional<std::string>& rootFile,
                                                       const std::vector<std::string_view>& parts,
                                                       std::size_t next,
                                                       const std::string& crate) const {
  // The longest module path that names a file; what follows it names items inside.
  for (std::size_t end = parts.size(); end >= next; --end) {
    std::string directory = base;
    bool valid = true;
    for (std::size_t i = next; i < end; ++i) {
      if (!isIdentifier(parts[i])) {
        valid = false;
        break;
      }
      directory = joined(directory, parts[i]);
    }
    if (valid) {
      const bool root = end == next && directory == crate;
      if (root && rootFile) return rootFile;
      if (auto file = moduleFile(directory, root)) return file;
    }
    if (end == next) break;
  }
  return std::nullopt;
}

std::optional<std::string> RustImportRule::otherCrateRoot(const std::string& importer,
                                                          std::string_view name) {
  if (!isIdentifier(name)) return std::nullopt;
  if (!crates_) crates_ = readCrates(files_);
  const auto& crates = *crates_;
  auto manifestAt = [&](const std::string& directory) -> const CrateManifest* {
    auto it = crates.byDirectory.find(directory);
    return it == crates.byDirectory.end() ? nullptr : &crates.manifests[it->second];
  };
  // The importer's own crate, and the workspace above it.
  const CrateManifest* own = nullptr;
  const CrateManifest* workspace = nullptr;
  for (std::string directory = directoryOf(importer);; directory = directoryOf(directory)) {
    if (const auto* manifest = manifestAt(directory)) {
      if (!own && manifest->name) own = manifest;
      if (!workspace && manifest->isWorkspace) workspace = manifest;
    }
    if (directory.empty()) break;
  }
  const CrateManifest* target = nullptr;
  const std::string key(name);
  // A dependency the importer's crate declares decides: by its path, or by the crate it
  // renames; one from a registry is no crate of the project, whatever crate shares its name.
  auto follow = [&](const CrateDependency& dependency, const std::string& from) -> bool {
    if (dependency.path) {
      if (auto path = normalised(joined(from, *dependency.path))) target = manifestAt(*path);
      return true;
    }
    if (dependency.package) {
      auto it = crates.byName.find(codeName(*dependency.package));
      if (it != crates.byName.end()) target = &crates.manifests[it->second];
      return true;
    }
    return false;
  };
  bool declared = false;
  if (own) {
    if (auto it = own->dependencies.find(key); it != own->dependencies.end()) {
      declared = true;
      const auto& dependency = it->second;
      if (dependency.workspace && workspace) {
        if (auto shared = workspace->workspaceDependencies.find(key);
            shared != workspace->workspaceDependencies.end()) {
          if (!follow(shared->second, workspace->directory) && dependency.package) {
            follow(dependency, own->directory);
          }
        }
      } else {
        follow(dependency, own->directory);
      }
    }
  }
  if (!declared) {
    // Undeclared: the crate itself (its tests, examples and benches use it by name), or a
    // project crate of that name.
    auto it = crates.byName.find(key);
    if (it != crates.byName.end()) target = &crates.manifests[it->second];
  }
  if (!target) return std::nullopt;
  const auto root = normalised(joined(target->directory, target->libPath.value_or("src/lib.rs")));
  if (!root || !files_.has(*root)) return std::nullopt;
  return root;
}

}  // namespace

std::unique_ptr<ImportRule> makeRustImportRule(const ProjectFiles& files) {
  return std::make_unique<RustImportRule>(files);
}

}  // namespace nodrel::codeintel::imports
