#include "codeintel/imports/script.h"

#include <array>
#include <map>

#include "codeintel/imports/config_files.h"

namespace nodrel::codeintel::imports {
namespace {

using Json = nlohmann::ordered_json;

// What a tsconfig.json or jsconfig.json says about bare specifiers, its `extends` followed.
struct CompilerPaths {
  std::optional<std::string> baseUrl;  // a project folder
  // `paths`, in the order written, and the folder its targets are relative to.
  std::vector<std::pair<std::string, std::vector<std::string>>> paths;
  std::string pathsBase;
  bool hasPaths = false;
};

// A package of the repository: its folder and its package.json.
struct WorkspacePackage {
  std::string directory;
  Json manifest;
};

// How well `specifier` matches a pattern with at most one "*": the length of the pattern's
// prefix, and what the "*" stands for; nothing when it does not match.
std::optional<std::pair<std::size_t, std::string>> patternMatch(std::string_view pattern,
                                                                std::string_view specifier) {
  const auto star = pattern.find('*');
  if (star == std::string_view::npos) {
    if (pattern != specifier) return std::nullopt;
    return std::pair{pattern.size() + 1, std::string()};  // an exact key beats every pattern
  }
  const auto prefix = pattern.substr(0, star);
  const auto suffix = pattern.substr(star + 1);
  if (specifier.size() < prefix.size() + suffix.size() || !specifier.starts_with(prefix) ||
      !specifier.ends_with(suffix)) {
    return std::nullopt;
  }
  return std::pair{prefix.size(),
                   std::string(specifier.substr(prefix.size(),
                                                specifier.size() - prefix.size() - suffix.size()))};
}

std::string substituted(std::string_view target, const std::string& star) {
  std::string out(target);
  if (auto at = out.find('*'); at != std::string::npos) out.replace(at, 1, star);
  return out;
}

// The target texts of an `exports` value, conditions tried in the order written, each once;
// null excludes.
void exportTargets(const Json& value, std::vector<std::string>& out, int depth = 0) {
  if (depth > 8) return;
  if (value.is_string()) {
    out.push_back(value.get<std::string>());
  } else if (value.is_array()) {
    for (const auto& item : value) exportTargets(item, out, depth + 1);
  } else if (value.is_object()) {
    for (const auto& [condition, item] : value.items()) exportTargets(item, out, depth + 1);
  }
}

class ScriptImportRule : public ImportRule {
 public:
  ScriptImportRule(const ProjectFiles& files, bool tryExtensions)
      : files_(files), tryExtensions_(tryExtensions) {}

  std::vector<std::string> resolve(const std::string& importer, std::string_view import) override {
    // URLs and absolute paths lie outside the tree.
    const bool relative =
        import == "." || import == ".." || import.starts_with("./") || import.starts_with("../");
    const bool markupRelative = !tryExtensions_ && import.find("://") == std::string_view::npos &&
                                !import.starts_with("/") && !import.starts_with("data:");
    if (!relative && !markupRelative) {
      if (!tryExtensions_ || import.starts_with("/") || import.find(':') != std::string::npos) {
        return {};
      }
      // A config file of any shape costs at most the specifiers it would have resolved.
      try {
        if (auto found = bare(importer, import)) return {*found};
      } catch (const nlohmann::json::exception&) {
      }
      return {};
    }
    auto cut = import.find_first_of("?#");
    auto path = normalised(joined(directoryOf(importer), import.substr(0, cut)));
    if (!path) return {};
    if (!tryExtensions_) {
      if (!path->empty() && files_.has(*path)) return {*path};
      return {};
    }
    if (auto found = fileAt(*path)) return {*found};
    return {};
  }

 private:
  // The file a path names as the compiler and Node find it: the file itself, its source for
  // compiled output written as the import (".js" for ".ts"), or with an extension or an index
  // file added.
  std::optional<std::string> fileAt(const std::string& path) const {
    std::vector<std::string> candidates;
    if (!path.empty()) {
      if (files_.has(path) && !extensionOf(path).empty()) return path;
      const auto extension = extensionOf(path);
      if (extension == "js" || extension == "jsx" || extension == "mjs" || extension == "cjs") {
        const std::string stem = path.substr(0, path.size() - extension.size() - 1);
        for (const char* suffix : {".ts", ".tsx", ".d.ts"}) candidates.push_back(stem + suffix);
      }
      for (const char* suffix : {".ts", ".tsx", ".js", ".jsx", ".d.ts"}) {
        candidates.push_back(path + suffix);
      }
    }
    for (const char* index : {"index.ts", "index.tsx", "index.js", "index.jsx", "index.d.ts"}) {
      candidates.push_back(joined(path, index));
    }
    for (const auto& candidate : candidates) {
      if (files_.has(candidate)) return candidate;
    }
    return std::nullopt;
  }

  // A bare specifier: the importer's compiler paths, its baseUrl, then a package of the
  // repository.
  std::optional<std::string> bare(const std::string& importer, std::string_view specifier) {
    if (const auto* config = compilerPathsFor(directoryOf(importer))) {
      if (config->hasPaths) {
        std::optional<std::pair<std::size_t, std::string>> best;
        const std::vector<std::string>* targets = nullptr;
        for (const auto& [pattern, list] : config->paths) {
          auto match = patternMatch(pattern, specifier);
          if (match && (!best || match->first > best->first)) {
            best = std::move(match);
            targets = &list;
          }
        }
        if (targets) {
          for (const auto& target : *targets) {
            auto path = normalised(joined(config->pathsBase, substituted(target, best->second)));
            if (!path) continue;
            if (auto found = fileAt(*path)) return found;
          }
        }
      }
      if (config->baseUrl) {
        if (auto path = normalised(joined(*config->baseUrl, specifier))) {
          if (auto found = fileAt(*path)) return found;
        }
      }
    }
    return inPackage(specifier);
  }

  // The compiler paths of the nearest tsconfig.json or jsconfig.json at or above `directory`.
  const CompilerPaths* compilerPathsFor(const std::string& directory) {
    if (auto known = nearestConfig_.find(directory); known != nearestConfig_.end()) {
      return known->second;
    }
    const CompilerPaths* found = nullptr;
    bool here = false;
    for (const char* name : {"tsconfig.json", "jsconfig.json"}) {
      if (const auto* config = loadConfig(joined(directory, name), 0)) {
        found = config;
        here = true;
        break;
      }
    }
    if (!here && !directory.empty()) found = compilerPathsFor(directoryOf(directory));
    nearestConfig_[directory] = found;
    return found;
  }

  // A config file and those it extends; nothing when it is no readable JSON object.
  const CompilerPaths* loadConfig(const std::string& path, int depth) {
    if (auto known = configs_.find(path); known != configs_.end()) {
      return known->second ? &*known->second : nullptr;
    }
    configs_[path] = std::nullopt;  // an `extends` cycle ends here
    auto text = readProjectFile(files_, path);
    auto json = text ? parseLenientJson(*text) : std::nullopt;
    if (!json || !json->is_object()) return nullptr;
    const auto folder = directoryOf(path);
    CompilerPaths paths;
    // Bases first, each later one over the one before; this file's own settings over them all.
    if (auto extends = json->find("extends"); extends != json->end() && depth < 8) {
      std::vector<std::string> bases;
      if (extends->is_string()) bases.push_back(extends->get<std::string>());
      if (extends->is_array()) {
        for (const auto& item : *extends) {
          if (item.is_string()) bases.push_back(item.get<std::string>());
        }
      }
      for (const auto& base : bases) {
        if (const auto* inherited = extendedConfig(folder, base, depth)) paths = *inherited;
      }
    }
    if (auto options = json->find("compilerOptions");
        options != json->end() && options->is_object()) {
      if (auto baseUrl = options->find("baseUrl");
          baseUrl != options->end() && baseUrl->is_string()) {
        paths.baseUrl = normalised(joined(folder, baseUrl->get<std::string>()));
      }
      if (auto list = options->find("paths"); list != options->end() && list->is_object()) {
        paths.paths.clear();
        for (const auto& [pattern, targets] : list->items()) {
          std::vector<std::string> texts;
          if (targets.is_array()) {
            for (const auto& target : targets) {
              if (target.is_string()) texts.push_back(target.get<std::string>());
            }
          }
          paths.paths.emplace_back(pattern, std::move(texts));
        }
        paths.hasPaths = true;
        paths.pathsBase = folder;
      }
    }
    // Targets of `paths` are relative to the baseUrl in force, else to the file declaring them.
    if (paths.hasPaths && paths.baseUrl) paths.pathsBase = *paths.baseUrl;
    auto& slot = configs_[path];
    slot = std::move(paths);
    return &*slot;
  }

  // The config an `extends` entry names, when it is a file of the project: a relative path, or
  // a file of one of the repository's packages.
  const CompilerPaths* extendedConfig(const std::string& folder, const std::string& base,
                                      int depth) {
    std::optional<std::string> path;
    if (base.starts_with("./") || base.starts_with("../")) {
      path = normalised(joined(folder, base));
    } else if (auto [package, subpath] = packageOf(base);
               const auto* found = packageNamed(package)) {
      path = normalised(joined(found->directory, subpath.empty() ? "tsconfig.json" : subpath));
    }
    if (!path) return nullptr;
    if (const auto* config = loadConfig(*path, depth + 1)) return config;
    if (!path->ends_with(".json")) return loadConfig(*path + ".json", depth + 1);
    return nullptr;
  }

  // "@scope/name/sub/path" as "@scope/name" and "sub/path".
  static std::pair<std::string, std::string> packageOf(std::string_view specifier) {
    std::size_t slash = specifier.find('/');
    if (specifier.starts_with("@") && slash != std::string_view::npos) {
      slash = specifier.find('/', slash + 1);
    }
    if (slash == std::string_view::npos) return {std::string(specifier), std::string()};
    return {std::string(specifier.substr(0, slash)), std::string(specifier.substr(slash + 1))};
  }

  const WorkspacePackage* packageNamed(const std::string& name) {
    if (!packages_) {
      packages_.emplace();
      for (const auto& folder : projectFolders(files_)) {
        auto text = readProjectFile(files_, joined(folder, "package.json"));
        auto json = text ? parseLenientJson(*text) : std::nullopt;
        if (!json || !json->is_object()) continue;
        auto named = json->find("name");
        if (named == json->end() || !named->is_string()) continue;
        auto name = named->get<std::string>();
        packages_->try_emplace(std::move(name), WorkspacePackage{folder, std::move(*json)});
      }
    }
    auto it = packages_->find(name);
    return it == packages_->end() ? nullptr : &it->second;
  }

  // A specifier that names a package of the repository, resolved inside it as Node does: its
  // `exports`, else its `types`, `main` or `module`, else its index file.
  std::optional<std::string> inPackage(std::string_view specifier) {
    const auto [name, subpath] = packageOf(specifier);
    const auto* package = packageNamed(name);
    if (!package) return std::nullopt;
    const auto& manifest = package->manifest;
    const std::string wanted = subpath.empty() ? "." : "./" + subpath;
    if (auto exports = manifest.find("exports"); exports != manifest.end()) {
      const Json* value = nullptr;
      std::string star;
      const bool bySubpath =
          exports->is_object() && !exports->empty() && exports->begin().key().starts_with(".");
      if (bySubpath) {
        std::optional<std::size_t> best;
        for (const auto& [key, item] : exports->items()) {
          auto match = patternMatch(key, wanted);
          if (match && (!best || match->first > *best)) {
            best = match->first;
            star = match->second;
            value = &item;
          }
        }
      } else if (wanted == ".") {
        value = &*exports;
      }
      if (value) {
        std::vector<std::string> targets;
        exportTargets(*value, targets);
        for (const auto& target : targets) {
          if (auto found = builtFrom(package->directory, substituted(target, star))) return found;
        }
      }
    }
    // Without exports, or where they lead to nothing of the tree (a subpath they leave out,
    // which the repository's own tools still resolve), the package's fields and its folders.
    if (subpath.empty()) {
      for (const char* field : {"types", "typings", "main", "module"}) {
        auto value = manifest.find(field);
        if (value == manifest.end() || !value->is_string()) continue;
        if (auto found = builtFrom(package->directory, value->get<std::string>())) return found;
      }
    }
    if (auto found = builtFrom(package->directory, subpath.empty() ? "." : subpath)) return found;
    auto source = normalised(joined(joined(package->directory, "src"), subpath));
    return source ? fileAt(*source) : std::nullopt;
  }

  // The source file a target inside a package stands for: the file at that path, else the
  // source of built output (".d.ts", ".mjs"), which lies below "src/" where the output lies
  // below its own folder ("dist/", "lib/", "build/").
  std::optional<std::string> builtFrom(const std::string& directory, std::string_view target) {
    auto path = normalised(joined(directory, target));
    if (!path) return std::nullopt;
    auto source = [&](std::string candidate) -> std::optional<std::string> {
      for (std::string_view declaration : {".d.ts", ".d.mts", ".d.cts"}) {
        if (candidate.ends_with(declaration)) {
          candidate.resize(candidate.size() - declaration.size());
          break;
        }
      }
      return fileAt(candidate);
    };
    if (auto found = source(*path)) return found;
    if (!directory.empty() && !path->starts_with(directory + "/")) return std::nullopt;
    const std::string inside = directory.empty() ? *path : path->substr(directory.size() + 1);
    const auto slash = inside.find('/');
    if (slash == std::string::npos || inside.starts_with("src/")) return std::nullopt;
    return source(joined(joined(directory, "src"), inside.substr(slash + 1)));
  }

  const ProjectFiles& files_;
  bool tryExtensions_;
  std::map<std::string, std::optional<CompilerPaths>> configs_;          // by config file
  std::unordered_map<std::string, const CompilerPaths*> nearestConfig_;  // by folder
  std::optional<std::unordered_map<std::string, WorkspacePackage>> packages_;
};

}  // namespace

std::unique_ptr<ImportRule> makeScriptImportRule(const ProjectFiles& files) {
  return std::make_unique<ScriptImportRule>(files, true);
}

std::unique_ptr<ImportRule> makeMarkupImportRule(const ProjectFiles& files) {
  return std::make_unique<ScriptImportRule>(files, false);
}

}  // namespace nodrel::codeintel::imports
