// codeintel/imports/go.h: Go's import rule: an import path names a package, the folder of a
// module (or of a vendored copy, or of the standard library) that holds its files; the files of
// one package see each other's names without an import.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "codeintel/imports/import_rule.h"

namespace nodrel::codeintel {

// A Go file that belongs to its folder's package, so that other packages can import it: a
// Go source file that is not a test.
bool isGoPackageFile(std::string_view path);

// A Go import of a package is stored as one "references" edge to the package's representative
// (the first file of GoImportRule::package) and is read as a reference to every package file
// of that folder. Whether an edge of `importer` to `representative` is such an edge: it is
// when a Go file imports the package from elsewhere, or from one of the folder's tests. A
// package file never imports its own package, so its edges into its own folder name files.
bool storesGoPackageReference(std::string_view importer, std::string_view representative);

namespace imports {

// A Go package's folder.
std::optional<std::string> goScopeOf(std::string_view path);

class GoImportRule : public ImportRule {
 public:
  explicit GoImportRule(const ProjectFiles& files) : files_(files) {}

  std::vector<std::string> resolve(const std::string& importer, std::string_view import) override;

  // The package files an import of `importer` names, in path order, the importer among them
  // when it is one; so its first file stands for the package in stored references. Empty when
  // the import names no package of the project. The list lives as long as the rule.
  const std::vector<std::string>& package(const std::string& importer, std::string_view import);

 private:
  struct GoModule {
    std::string directory;  // relative to the root; "" for the root itself
    std::string path;       // the module path its go.mod declares
  };

  std::vector<std::string> resolvePath(const std::string& importer, std::string_view import);
  std::optional<GoModule> moduleOf(const std::string& directory);
  std::vector<std::string> packageFiles(const std::string& directory) const;

  const ProjectFiles& files_;
  std::unordered_map<std::string, std::optional<GoModule>> modules_;  // by directory
  // What an import names from a directory, by directory and import, importer not removed.
  std::unordered_map<std::string, std::vector<std::string>> resolved_;
};

std::unique_ptr<ImportRule> makeGoImportRule(const ProjectFiles& files);

}  // namespace imports
}  // namespace nodrel::codeintel
