// codeintel/import_resolution.h: which files of a project an import names, by the importing
// language's own rule (codeintel/imports/); an import of anything outside the project names
// none.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "codeintel/imports/import_rule.h"

namespace nodrel::codeintel {

struct Language;

class ImportResolver {
 public:
  // `paths`: the project's files, relative to `root` (a normalised project path). `declared`:
  // the names each Swift and Kotlin file declares for other files, `used` the names each uses,
  // `packages` each Kotlin file's package, all keyed by relative path. Go modules are read from
  // the `go.mod` files below `root`, Swift's from its Package.swift files, as they are first
  // needed.
  ImportResolver(std::string root, const std::vector<std::string>& paths,
                 imports::NamesByPath declared = {}, imports::NamesByPath used = {},
                 std::unordered_map<std::string, std::string> packages = {});
  ~ImportResolver();
  ImportResolver(const ImportResolver&) = delete;
  ImportResolver& operator=(const ImportResolver&) = delete;

  // A resolver over the same files with nothing resolved yet. The rules keep what they have
  // resolved, so threads that resolve at once each need their own; the files are only read.
  std::unique_ptr<ImportResolver> sibling() const;

  // The relative paths of the project files that `import` (as the importer's parser recorded
  // it) names, in path order, never the importer itself. Never throws for any text.
  std::vector<std::string> resolve(std::string_view importer, std::string_view import);

  // The rule of the file's language, made on first use; nullptr for a language without one.
  imports::ImportRule* ruleOf(std::string_view path);

  // The files whose names `user` sees without an import (its Swift module, its Kotlin
  // package) and uses, in path order, never `user` itself.
  std::vector<std::string> usedWithoutImport(std::string_view user);

 private:
  explicit ImportResolver(std::shared_ptr<const imports::ProjectFiles> files);
  imports::ImportRule* ruleFor(const Language& language);

  std::shared_ptr<const imports::ProjectFiles> files_;
  std::unordered_map<std::string_view, std::unique_ptr<imports::ImportRule>> rules_;
};

// The scope within which impact matches a file's edges to the names others declare, as seeing
// one another's declarations without an import. Nothing for a language where every use of
// another file goes through an import, or whose used names are linked as references (Go, Swift,
// Kotlin).
std::optional<std::string> implicitScopeOf(std::string_view path);

}  // namespace nodrel::codeintel
