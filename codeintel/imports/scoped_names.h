// codeintel/imports/scoped_names.h: files grouped in the scopes whose files see one another's names
// (a Swift module, a Kotlin package), and which files of a scope declare the names a file uses.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "codeintel/imports/import_rule.h"

namespace nodrel::codeintel::imports {

class ScopedNames {
 public:
  // Puts `path` in `scope`, declaring `declared` (the names other files of the scope, or of an
  // importer, may use).
  void add(const std::string& path, const std::string& scope, const NameSet& declared);

  // The scope `path` was put in; nullptr when none.
  const std::string* scopeOf(const std::string& path) const;
  bool hasScope(const std::string& scope) const { return declarers_.contains(scope); }

  // The files of `scope` other than `user` that declare one of `used`, in path order.
  std::vector<std::string> declaringAny(const std::string& scope, const NameSet& used,
                                        const std::string& user) const;
  // The files of `scope` that declare `name`, in path order.
  std::vector<std::string> declaring(const std::string& scope, const std::string& name) const;
  // Every file of `scope`, in the order added.
  const std::vector<std::string>& filesOf(const std::string& scope) const;

 private:
  std::unordered_map<std::string, std::string> scopes_;                // by path
  std::unordered_map<std::string, std::vector<std::string>> members_;  // by scope
  // Scope to name to the files that declare it, in the order added.
  std::unordered_map<std::string, std::unordered_map<std::string, std::vector<std::string>>>
      declarers_;
};

// The project's files that `scopeOf` places in a scope (nullopt: none, e.g. another language's),
// added in path order, each declaring what the project's files say it declares.
ScopedNames scopeProjectFiles(
    const ProjectFiles& files,
    const std::function<std::optional<std::string>(const std::string& path)>& scopeOf);

}  // namespace nodrel::codeintel::imports
