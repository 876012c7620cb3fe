#include "codeintel/imports/go.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "codeintel/languages.h"

namespace nodrel::codeintel {
namespace {

// The module path a go.mod declares, or nothing when it declares none.
std::optional<std::string> goModulePath(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  while (in && std::getline(in, line)) {
    auto begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos || line.compare(begin, 6, "module") != 0) continue;
    auto rest = line.substr(begin + 6);
    if (rest.empty() || (rest[0] != ' ' && rest[0] != '\t')) continue;
    auto first = rest.find_first_not_of(" \t\"");
    if (first == std::string::npos) return std::nullopt;
    // A module path holds "/": only a quote or white space ends it.
    auto last = rest.find_first_of(" \t\"\r", first);
    auto path = rest.substr(first, last == std::string::npos ? std::string::npos : last - first);
    if (path.empty()) return std::nullopt;
    return path;
  }
  return std::nullopt;
}

bool isGoSource(std::string_view path) {
  const auto* language = languageOfPath(path);
  return language && language->name == "go";
}

}  // namespace

bool isGoPackageFile(std::string_view path) {
  return isGoSource(path) && !path.ends_with("_test.go");
}

bool storesGoPackageReference(std::string_view importer, std::string_view representative) {
  // Asked for every edge to a package, so without copying either path.
  if (!isGoSource(importer)) return false;
  auto folder = [](std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  };
  return !isGoPackageFile(importer) || folder(importer) != folder(representative);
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
    if (auto path = goModulePath(file)) module = GoModule{directory, *path};
  }
  if (!module && !directory.empty()) module = moduleOf(directoryOf(directory));
  modules_.emplace(directory, module);
  return module;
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
  if (!module) return {};
  const std::string path(import);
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

}  // namespace imports
}  // namespace nodrel::codeintel
