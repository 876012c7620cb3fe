#include "codeintel/imports/go.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "codeintel/languages.h"

namespace nodrel::codeintel {
namespace {

struct GoModFile {
  std::optional<std::string> module;
  // Module path and target of each replace directive, in file order.
  std::vector<std::pair<std::string, std::string>> replaces;
};

// The first word of `text` after white space: up to white space, or between quotes.
std::string_view wordOf(std::string_view& text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) {
    text = {};
    return {};
  }
  text.remove_prefix(begin);
  if (text.front() == '"') {
    const auto close = text.find('"', 1);
    auto word =
        text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    text.remove_prefix(close == std::string_view::npos ? text.size() : close + 1);
    return word;
  }
  const auto end = text.find_first_of(" \t\r");
  auto word = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  return word;
}

// A go.mod's module path and replace directives; comments are passed over.
// A line of go.mod or go.work without its comment.
std::string_view withoutComment(std::string_view text) {
  const auto comment = text.find("//");
  return comment == std::string_view::npos ? text : text.substr(0, comment);
}

// A replace directive's "old [version] => new [version]" as old and new, if it is whole.
void addReplace(std::string_view rest, std::vector<std::pair<std::string, std::string>>& replaces) {
  const auto arrow = rest.find("=>");
  if (arrow == std::string_view::npos) return;
  auto before = rest.substr(0, arrow);
  auto after = rest.substr(arrow + 2);
  const auto old = wordOf(before);
  const auto target = wordOf(after);
  if (!old.empty() && !target.empty()) replaces.emplace_back(old, target);
}

GoModFile readGoMod(const std::filesystem::path& file) {
  GoModFile mod;
  std::ifstream in(file);
  std::string line;
  bool inReplaceBlock = false;
  auto replaceOf = [&](std::string_view rest) { addReplace(rest, mod.replaces); };
  while (in && std::getline(in, line)) {
    const std::string_view text = withoutComment(line);
    if (inReplaceBlock) {
      if (text.find(')') != std::string_view::npos) {
        inReplaceBlock = false;
      } else {
        replaceOf(text);
      }
      continue;
    }
    auto rest = text;
    const auto keyword = wordOf(rest);
    if (keyword == "module" && !mod.module) {
      // A module path holds "/": only a quote or white space ends it.
      if (auto path = wordOf(rest); !path.empty()) mod.module = std::string(path);
    } else if (keyword == "replace") {
      auto probe = rest;
      if (wordOf(probe) == "(") {
        inReplaceBlock = true;
      } else {
        replaceOf(rest);
      }
    }
  }
  return mod;
}

struct GoWorkFile {
  std::vector<std::string> uses;  // the folders of its modules, as written
  std::vector<std::pair<std::string, std::string>> replaces;
};

// A go.work's `use` and `replace` directives, alone or grouped; comments are passed over.
GoWorkFile readGoWork(const std::filesystem::path& file) {
  GoWorkFile work;
  std::ifstream in(file);
  std::string line;
  std::string_view block;  // the directive of the open group, if any
  auto directive = [&](std::string_view keyword, std::string_view rest) {
    if (keyword == "use") {
      if (auto folder = wordOf(rest); !folder.empty()) work.uses.emplace_back(folder);
      return;
    }
    addReplace(rest, work.replaces);
  };
  while (in && std::getline(in, line)) {
    const std::string_view text = withoutComment(line);
    if (!block.empty()) {
      if (text.find(')') != std::string_view::npos) {
        block = {};
      } else {
        directive(block, text);
      }
      continue;
    }
    auto rest = text;
    const auto keyword = wordOf(rest);
    if (keyword != "use" && keyword != "replace") continue;
    auto probe = rest;
    if (wordOf(probe) == "(") {
      block = keyword == "use" ? std::string_view("use") : std::string_view("replace");
    } else {
      directive(keyword, rest);
    }
  }
  return work;
}

bool isGoSource(std::string_view path) {
  const auto* language = languageOfPath(path);
  return language && language->name == "go";
}

}  // namespace

bool isGoPackageFile(std::string_view path) {
  return isGoSource(path) && !path.ends_with("_test.go");
}

namespace imports {

std::optional<std::string> goScopeOf(std::string_view path) { return "go:" + directoryOf(path); }

std::unique_ptr<ImportRule> makeGoImportRule(const ProjectFiles& files) {
  return std::make_unique<GoImportRule>(files);
}

std::vector<std::string> GoImportRule::resolve(const std::string& importer,
                                               std::string_view import) {
  return package(importer, import);
}

bool GoImportRule::seesWithoutImport(const std::string& user, const std::string& declarer) const {
  return isGoPackageFile(declarer) || !isGoPackageFile(user);
}

bool GoImportRule::declaresForOthers(std::string_view name, std::string_view signature,
                                     bool throughImport) const {
  if (signature.starts_with("func (") || name.empty()) return false;
  const auto first = static_cast<unsigned char>(name.front());
  return !throughImport || (first >= 'A' && first <= 'Z') || first >= 0x80;
}

const std::vector<std::string>& GoImportRule::package(const std::string& importer,
                                                      std::string_view import) {
  // Every file of a package directory imports the same packages: what one import names
  // follows from its directory alone, so it is worked out once for all of them.
  std::string key = directoryOf(importer);
  key.push_back('\0');
  key += import;
  auto known = resolved_.find(key);
  if (known == resolved_.end()) {
    auto found = import.empty() ? std::vector<std::string>{} : resolvePath(importer, import);
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    known = resolved_.emplace(std::move(key), std::move(found)).first;
  }
  return known->second;
}

std::optional<GoImportRule::GoModule> GoImportRule::moduleOf(const std::string& directory) {
  if (auto it = modules_.find(directory); it != modules_.end()) return it->second;
  std::optional<GoModule> module;
  std::error_code ec;
  const auto file = std::filesystem::path(files_.root) / directory / "go.mod";
  if (std::filesystem::is_regular_file(file, ec)) {
    auto mod = readGoMod(file);
    if (mod.module) {
      module = GoModule{directory, *mod.module, {}};
      for (const auto& [path, target] : mod.replaces) {
        // Only a replacement by a folder is in the tree, as go build reads it.
        if (!target.starts_with("./") && !target.starts_with("../")) continue;
        if (auto folder = normalised(joined(directory, target))) {
          module->replacements.push_back({path, *folder});
        }
      }
    }
  }
  if (!module && !directory.empty()) module = moduleOf(directoryOf(directory));
  modules_.emplace(directory, module);
  return module;
}

const GoImportRule::GoWorkspace* GoImportRule::workspaceOf(const std::string& directory) {
  if (auto it = workspaces_.find(directory); it != workspaces_.end()) {
    return it->second ? &*it->second : nullptr;
  }
  std::optional<GoWorkspace> workspace;
  std::error_code ec;
  const auto file = std::filesystem::path(files_.root) / directory / "go.work";
  if (std::filesystem::is_regular_file(file, ec)) {
    workspace.emplace();
    const auto work = readGoWork(file);
    for (const auto& use : work.uses) {
      // A folder of the workspace is a module only where its own go.mod says so.
      const auto folder = normalised(joined(directory, use));
      if (!folder) continue;
      if (auto module = moduleOf(*folder); module && module->directory == *folder) {
        workspace->modules.push_back({module->path, *folder});
      }
    }
    for (const auto& [path, target] : work.replaces) {
      if (!target.starts_with("./") && !target.starts_with("../")) continue;
      if (auto folder = normalised(joined(directory, target))) {
        workspace->replacements.push_back({path, *folder});
      }
    }
  } else if (!directory.empty()) {
    // The nearest go.work above the module holds it, as the go command looks for one.
    if (const auto* outer = workspaceOf(directoryOf(directory))) workspace = *outer;
  }
  auto& slot = workspaces_[directory] = std::move(workspace);
  return slot ? &*slot : nullptr;
}

std::vector<std::string> GoImportRule::packageFiles(const std::string& directory) const {
  std::vector<std::string> found;
  for (const auto& path : files_.inDirectory(directory)) {
    // Test files belong to no package that another file can import.
    if (isGoPackageFile(path)) found.push_back(path);
  }
  return found;
}

std::vector<std::string> GoImportRule::resolvePath(const std::string& importer,
                                                   std::string_view import) {
  const auto module = moduleOf(directoryOf(importer));
  const std::string path(import);
  if (!module) return resolveWithoutModule(importer, path);
  std::optional<std::string> directory;
  // The standard library's own tree imports its packages by their folder; paths with a dot
  // in their first element name other modules, vendored there.
  const bool dotted = path.substr(0, path.find('/')).find('.') != std::string::npos;
  if (module->path == "std" && !dotted) {
    directory = joined(module->directory, path);
  } else if (path == module->path) {
    directory = module->directory;
  } else if (path.starts_with(module->path + "/")) {
    directory = joined(module->directory, path.substr(module->path.size() + 1));
  }
  if (directory) {
    if (auto found = packageFiles(*directory); !found.empty()) return found;
  }
  // The longest module path that holds the import wins, as in go build: among the modules of
  // the workspace, then among the workspace's replacements, then among the module's own.
  auto replacedIn = [&](const std::vector<Replacement>& replacements) -> std::vector<std::string> {
    const Replacement* replaced = nullptr;
    for (const auto& replacement : replacements) {
      if ((path == replacement.path || path.starts_with(replacement.path + "/")) &&
          (!replaced || replacement.path.size() > replaced->path.size())) {
        replaced = &replacement;
      }
    }
    if (!replaced) return {};
    const auto rest = path.size() > replaced->path.size()
                          ? std::string_view(path).substr(replaced->path.size() + 1)
                          : std::string_view();
    return packageFiles(joined(replaced->directory, rest));
  };
  // A go.work serves only the modules it uses: the go command builds no other module below it.
  if (const auto* workspace = workspaceOf(module->directory);
      workspace &&
      std::any_of(workspace->modules.begin(), workspace->modules.end(),
                  [&](const Replacement& used) { return used.directory == module->directory; })) {
    if (auto found = replacedIn(workspace->modules); !found.empty()) return found;
    if (auto found = replacedIn(workspace->replacements); !found.empty()) return found;
  }
  if (auto found = replacedIn(module->replacements); !found.empty()) return found;
  if (auto found = packageFiles(joined(joined(module->directory, "vendor"), path));
      !found.empty()) {
    return found;
  }
  // Every module sees the standard library: within the toolchain's own tree (cmd inside std)
  // that is the enclosing std module's folder.
  if (!dotted && module->path != "std") {
    for (auto outer = module; outer && !outer->directory.empty();) {
      outer = moduleOf(directoryOf(outer->directory));
      if (outer && outer->path == "std") return packageFiles(joined(outer->directory, path));
    }
  }
  return {};
}

std::vector<std::string> GoImportRule::resolveWithoutModule(const std::string& importer,
                                                            const std::string& path) const {
  // GOPATH's layout: vendor/ folders above the importer first, then the src/ folders above it
  // (the project may be a GOPATH, or a folder of one), then the project root.
  std::vector<std::string> bases;
  for (std::string directory = directoryOf(importer);; directory = directoryOf(directory)) {
    bases.push_back(joined(directory, "vendor"));
    if (directory.empty()) break;
  }
  for (std::string directory = directoryOf(importer);; directory = directoryOf(directory)) {
    if (fileNameOf(directory) == "src") bases.push_back(directory);
    if (directory.empty()) break;
  }
  bases.emplace_back();
  for (const auto& base : bases) {
    if (auto found = packageFiles(joined(base, path)); !found.empty()) return found;
  }
  return {};
}

}  // namespace imports
}  // namespace nodrel::codeintel
