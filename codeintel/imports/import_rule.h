// codeintel/imports/import_rule.h: what every language's import rule shares: the project's
// files as the rules look them up, the path arithmetic they use, and the one small interface a
// language's rule implements.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace nodrel::codeintel {

// The folder part of a relative path: "a/b/c.go" gives "a/b", "c.go" gives "".
std::string directoryOf(std::string_view path);

namespace imports {

using NameSet = std::unordered_set<std::string>;
using NamesByPath = std::unordered_map<std::string, NameSet>;

// The project's files, relative to `root` (a normalised project path), the names some of them
// declare for other files (filled for the languages whose imports name declarations, or whose
// files see one another's names) and use, and a Kotlin file's package.
struct ProjectFiles {
  ProjectFiles(std::string root, const std::vector<std::string>& paths, NamesByPath declared,
               NamesByPath used = {}, std::unordered_map<std::string, std::string> packages = {});

  bool has(const std::string& path) const { return files.contains(path); }
  // The files directly inside `directory`, in path order.
  const std::vector<std::string>& inDirectory(const std::string& directory) const;
  // The names the file at `path` uses; none for a file that recorded none.
  const NameSet& usedBy(const std::string& path) const;

  std::string root;
  std::unordered_set<std::string> files;
  std::unordered_map<std::string, std::vector<std::string>> filesInDirectory;  // direct children
  NamesByPath declared;
  NamesByPath used;
  std::unordered_map<std::string, std::string> packages;  // by path, as its "package" line says
};

// One language's rule for what its imports name.
class ImportRule {
 public:
  virtual ~ImportRule() = default;
  // The project files that `import` (as the importer's parser recorded it) names, in any order,
  // repeats allowed. Never throws for any text.
  virtual std::vector<std::string> resolve(const std::string& importer,
                                           std::string_view import) = 0;

  // For a language whose files' used names are linked: whether `user` sees, without an import,
  // the names `declarer` (a file of its scope) declares.
  virtual bool seesWithoutImport(const std::string& /*user*/,
                                 const std::string& /*declarer*/) const {
    return true;
  }
  // Whether a declaration (its name and stored signature) is one other files may use, in its
  // scope or, when `throughImport`, from another package.
  virtual bool declaresForOthers(std::string_view /*name*/, std::string_view /*signature*/,
                                 bool /*throughImport*/) const {
    return true;
  }
  // For a language whose import rule links used names itself: the files whose names `user`
  // sees without an import and uses, in any order, repeats allowed.
  virtual std::vector<std::string> usedWithoutImport(const std::string& /*user*/) { return {}; }
};

// The text after the last "." of the file name, none for a name that begins with its only dot.
std::string_view extensionOf(std::string_view path);
std::string_view fileNameOf(std::string_view path);
// The file name up to its first ".".
std::string stemOf(std::string_view path);
std::string joined(const std::string& directory, std::string_view rest);
// "a/./b/../c" as "a/c"; nothing when it climbs above the root.
std::optional<std::string> normalised(std::string_view path);
std::vector<std::string_view> split(std::string_view text, std::string_view separator);
bool isIdentifier(std::string_view part);

}  // namespace imports
}  // namespace nodrel::codeintel
