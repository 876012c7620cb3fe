/*
 * Resolves Swift imports to files: the module name before an import's first dot picks every module
 * folder so named, and within them the files declaring a name the importer uses. Module layout and
 * the per-module name index are built on first use and kept; the rule keeps a reference to the
 * ProjectFiles, which must outlive it.
 */
#include "codeintel/imports/swift.h"

#include <algorithm>
#include <optional>

#include "codeintel/imports/scoped_names.h"
#include "codeintel/imports/swift_modules.h"

namespace nodrel::codeintel::imports {
namespace {

constexpr std::string_view kManifest = "Package.swift";

class SwiftImportRule : public ImportRule {
 public:
  explicit SwiftImportRule(const ProjectFiles& files) : files_(files) {}

  // "import struct M.Type" names the module M; of it, the files that declare a name the
  // importer uses.
  std::vector<std::string> resolve(const std::string& importer, std::string_view import) override {
    // With no dot, find gives npos and the whole text is kept: "Foo.Bar" and "Foo" both give
    // "Foo".
    const auto module = import.substr(0, import.find('.'));
    std::vector<std::string> found;
    for (const auto& folder : modules().foldersNamed(module)) {
      auto more = scopes().declaringAny(folder, files_.usedBy(importer), importer);
      found.insert(found.end(), more.begin(), more.end());
    }
    return found;
  }

  std::vector<std::string> usedWithoutImport(const std::string& user) override {
    // The manifest belongs to no module, so it gets no dependencies from its module's files.
    if (fileNameOf(user) == kManifest) return {};
    return scopes().declaringAny(modules().moduleOf(user), files_.usedBy(user), user);
  }

 private:
  // Read on first use: a project without a Swift import never reads its manifests.
  const SwiftModules& modules() {
    if (!modules_) {
      std::vector<std::string> paths(files_.files.begin(), files_.files.end());
      // Sorted so the constructor sees the paths in a fixed order.
      std::sort(paths.begin(), paths.end());
      modules_.emplace(files_.root, paths);
    }
    return *modules_;
  }

  const ScopedNames& scopes() {
    if (!scopes_) {
      // The index is keyed by module folder: each Swift source other than the manifest goes to its
      // module, and every other file is left out. Building it can build modules() first.
      scopes_ = scopeProjectFiles(files_, [this](const std::string& path) {
        return extensionOf(path) == "swift" && fileNameOf(path) != kManifest
                   ? std::optional(modules().moduleOf(path))
                   : std::nullopt;
      });
    }
    return *scopes_;
  }

  const ProjectFiles& files_;
  std::optional<SwiftModules> modules_;
  std::optional<ScopedNames> scopes_;
};

}  // namespace

std::unique_ptr<ImportRule> makeSwiftImportRule(const ProjectFiles& files) {
  return std::make_unique<SwiftImportRule>(files);
}

}  // namespace nodrel::codeintel::imports
