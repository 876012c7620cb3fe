#include "codeintel/imports/python.h"

#include <algorithm>

namespace nodrel::codeintel::imports {
namespace {

class PythonImportRule : public ImportRule {
 public:
  explicit PythonImportRule(const ProjectFiles& files) : files_(files) {
    // A top-level package is a folder with an __init__.py whose parent has none.
    for (const auto& path : files_.files) {
      if (fileNameOf(path) != "__init__.py") continue;
      const auto package = directoryOf(path);
      if (package.empty()) continue;
      const auto holder = directoryOf(package);
      if (!holder.empty() && files_.has(holder + "/__init__.py")) continue;
      packageHolders_[std::string(fileNameOf(package))].push_back(holder);
    }
    for (auto& [name, holders] : packageHolders_) std::sort(holders.begin(), holders.end());
  }

  std::vector<std::string> resolve(const std::string& importer, std::string_view import) override {
    // "X.{a,b}" is "from X import a, b": each name that is a module of package X names that
    // module's file; the others are names X itself defines.
    const auto open = import.find('{');
    if (open == std::string_view::npos || !import.ends_with("}")) {
      auto found = resolveModule(importer, import);
      if (found) return {*found};
      return {};
    }
    auto module = import.substr(0, open);
    if (module.find_first_not_of('.') != std::string_view::npos && module.ends_with(".")) {
      module.remove_suffix(1);
    }
    // The submodule is looked for as "import X.a" would, so a package without an __init__.py
    // (a namespace package) has its modules found too.
    const bool relativePackage = module.find_first_not_of('.') == std::string_view::npos;
    std::vector<std::string> found;
    bool itself = false;
    const auto names = import.substr(open + 1, import.size() - open - 2);
    for (auto name : split(names, ",")) {
      std::string dotted(module);
      if (!relativePackage) dotted += '.';
      dotted += name;
      if (auto submodule = isIdentifier(name) ? resolveModule(importer, dotted) : std::nullopt) {
        found.push_back(std::move(*submodule));
      } else {
        itself = true;
      }
    }
    const auto package = itself ? resolveModule(importer, module) : std::nullopt;
    if (package) found.push_back(*package);
    return found;
  }

 private:
  // The file a dotted module path (relative when it starts with ".") names.
  std::optional<std::string> resolveModule(const std::string& importer,
                                           std::string_view import) const {
    if (import.empty()) return std::nullopt;
    if (import.front() == '.') {
      const auto dots = import.find_first_not_of('.');
      const std::size_t levels = dots == std::string_view::npos ? import.size() : dots;
      std::string base = directoryOf(importer);
      for (std::size_t i = 1; i < levels; ++i) {
        if (base.empty()) return std::nullopt;
        base = directoryOf(base);
      }
      return module(base, import.substr(levels));
    }
    // Only from the places an interpreter started in the project searches: its root, src/, and
    // the folders holding its top-level packages; a module found nowhere there is the standard
    // library's or an installed one, whatever file shares its name.
    std::vector<std::string> roots = {"", "src"};
    const auto top = std::string(import.substr(0, import.find('.')));
    if (auto it = packageHolders_.find(top); it != packageHolders_.end()) {
      roots.insert(roots.end(), it->second.begin(), it->second.end());
    }
    for (const auto& root : roots) {
      if (auto found = module(root, import)) return found;
    }
    return std::nullopt;
  }

  std::optional<std::string> module(const std::string& base, std::string_view dotted) const {
    std::string relative;
    if (!dotted.empty()) {
      for (auto part : split(dotted, ".")) {
        if (!isIdentifier(part)) return std::nullopt;
        if (!relative.empty()) relative += '/';
        relative += part;
      }
    }
    const std::string path = joined(base, relative);
    if (!relative.empty() && files_.has(path + ".py")) return path + ".py";
    if (files_.has(joined(path, "__init__.py"))) return joined(path, "__init__.py");
    return std::nullopt;
  }

  const ProjectFiles& files_;
  // The folders holding a top-level package, by the package's name.
  std::unordered_map<std::string, std::vector<std::string>> packageHolders_;
};

}  // namespace

std::unique_ptr<ImportRule> makePythonImportRule(const ProjectFiles& files) {
  return std::make_unique<PythonImportRule>(files);
}

}  // namespace nodrel::codeintel::imports
