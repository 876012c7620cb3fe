// codeintel/imports/go.h: Go's import rule: an import path names a package, the folder of a
// module (of the importer's own, of a module of its go.work workspace, of a module its go.work
// or go.mod replaces by a folder, of a vendored copy, or of the standard library), or below a
// GOPATH's src/ folder where there is no go.mod; the files of one package see each other's
// names without an import.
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

namespace imports {

// A Go package's folder.
std::optional<std::string> goScopeOf(std::string_view path);

class GoImportRule : public ImportRule {
 public:
  explicit GoImportRule(const ProjectFiles& files) : files_(files) {}

  std::vector<std::string> resolve(const std::string& importer, std::string_view import) override;
  // A package file sees the package's other files; a test sees its folder's tests as well.
  bool seesWithoutImport(const std::string& user, const std::string& declarer) const override;
  // Methods are named through their receiver, never bare; another package sees exported names.
  bool declaresForOthers(std::string_view name, std::string_view signature,
                         bool throughImport) const override;

  // The package files an import of `importer` names, in path order, the importer among them
  // when it is one. Empty when the import names no package of the project. The list lives as
  // long as the rule.
  const std::vector<std::string>& package(const std::string& importer, std::string_view import);

 private:
  struct Replacement {
    std::string path;       // the module path replaced
    std::string directory;  // the project folder that replaces it
  };
  struct GoModule {
    std::string directory;                  // relative to the root; "" for the root itself
    std::string path;                       // the module path its go.mod declares
    std::vector<Replacement> replacements;  // those naming a folder of the project
  };

  // A go.work's modules (each module path with its folder) and its replacements by a folder.
  struct GoWorkspace {
    std::vector<Replacement> modules;
    std::vector<Replacement> replacements;
  };

  std::vector<std::string> resolvePath(const std::string& importer, std::string_view import);
  std::optional<GoModule> moduleOf(const std::string& directory);
  // The workspace of the nearest go.work at or above `directory`; nullptr when none.
  const GoWorkspace* workspaceOf(const std::string& directory);
  std::vector<std::string> packageFiles(const std::string& directory) const;
  // Without a go.mod: below the project root, and below each src/ folder above the importer.
  std::vector<std::string> resolveWithoutModule(const std::string& importer,
                                                const std::string& path) const;

  const ProjectFiles& files_;
  std::unordered_map<std::string, std::optional<GoModule>> modules_;        // by directory
  std::unordered_map<std::string, std::optional<GoWorkspace>> workspaces_;  // by directory
  // What an import names from a directory, by directory and import, importer not removed.
  std::unordered_map<std::string, std::vector<std::string>> resolved_;
};

std::unique_ptr<ImportRule> makeGoImportRule(const ProjectFiles& files);

}  // namespace imports
}  // namespace nodrel::codeintel
