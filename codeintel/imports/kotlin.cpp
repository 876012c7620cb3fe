#include "codeintel/imports/kotlin.h"

namespace nodrel::codeintel::imports {
namespace {

class KotlinImportRule : public ImportRule {
 public:
  explicit KotlinImportRule(const ProjectFiles& files) : files_(files) {}

  std::vector<std::string> resolve(const std::string&, std::string_view import) override {
    auto parts = split(import, ".");
    const bool everything = parts.back() == "*";
    if (everything) parts.pop_back();
    if (parts.empty()) return {};
    auto packageOf = [&](std::size_t count) {
      std::string package;
      for (std::size_t i = 0; i < count; ++i) {
        if (!package.empty()) package += '/';
        package += parts[i];
      }
      return package;
    };
    auto kotlinFiles = [&](const std::string& directory) {
      std::vector<std::string> found;
      for (const auto& path : files_.inDirectory(directory)) {
        const auto extension = extensionOf(path);
        if (extension == "kt" || extension == "kts") found.push_back(path);
      }
      return found;
    };
    std::vector<std::string> found;
    if (everything) {
      for (const auto& directory : packageDirectories(packageOf(parts.size()))) {
        auto more = kotlinFiles(directory);
        found.insert(found.end(), more.begin(), more.end());
      }
      return found;
    }
    // `a.b.C` and `a.b.C.Inner` both name C of package a.b: the longest package that holds a
    // file declaring the next name wins.
    for (std::size_t count = parts.size() - 1; count >= 1; --count) {
      const std::string name(parts[count]);
      for (const auto& directory : packageDirectories(packageOf(count))) {
        for (const auto& path : kotlinFiles(directory)) {
          auto declared = files_.declared.find(path);
          if ((declared != files_.declared.end() && declared->second.contains(name)) ||
              stemOf(path) == name) {
            found.push_back(path);
          }
        }
      }
      if (!found.empty() || count == 1) break;
    }
    return found;
  }

 private:
  const std::vector<std::string>& packageDirectories(const std::string& package) {
    if (auto it = packages_.find(package); it != packages_.end()) return it->second;
    // A package's folder ends with its path below whichever source root holds it.
    std::vector<std::string> directories;
    for (const auto& [directory, files] : files_.filesInDirectory) {
      if (directory == package || directory.ends_with("/" + package)) {
        directories.push_back(directory);
      }
    }
    return packages_.emplace(package, std::move(directories)).first->second;
  }

  const ProjectFiles& files_;
  std::unordered_map<std::string, std::vector<std::string>> packages_;
};

}  // namespace

std::optional<std::string> kotlinScopeOf(std::string_view path) {
  return "kotlin:" + directoryOf(path);
}

std::unique_ptr<ImportRule> makeKotlinImportRule(const ProjectFiles& files) {
  return std::make_unique<KotlinImportRule>(files);
}

}  // namespace nodrel::codeintel::imports
