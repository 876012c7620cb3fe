// codeintel/imports/swift_modules.h: the modules of a Swift project: SwiftPM's targets as each
// Package.swift declares them, its Sources/ and Tests/ folders, and elsewhere a target's folder.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace nodrel::codeintel::imports {

class SwiftModules {
 public:
  // `paths`: the project's files, relative to `root`; each Package.swift among them is read.
  SwiftModules(const std::string& root, const std::vector<std::string>& paths);

  // The folder of the module that holds `path` ("" for the project's root): the folder of the
  // innermost target of the nearest Package.swift that holds it; else a folder right below a
  // "Sources" or "Tests" folder; else, below a Package.swift, the folder two levels down
  // ("Examples/X"); else the top-level folder, as an Xcode project keeps a target.
  std::string moduleOf(const std::string& path) const;

  // The folders of the modules that `import name` names: targets so named, or folders of that
  // name.
  std::vector<std::string> foldersNamed(std::string_view name) const;

 private:
  struct Target {
    std::string folder;
    std::string name;
  };

  std::string packageOf(const std::string& path) const;

  std::unordered_set<std::string> packages_;                      // folders holding a Package.swift
  std::unordered_map<std::string, std::vector<Target>> targets_;  // by package, longest first
  std::unordered_map<std::string, std::vector<std::string>> foldersByName_;
};

// The targets a Package.swift declares, as (folder relative to the package, name), in the
// order written: a given `path:`, else Tests/NAME for a test target, Plugins/NAME for a plugin,
// Sources/NAME for any other.
std::vector<std::pair<std::string, std::string>> packageTargets(std::string_view manifest);

}  // namespace nodrel::codeintel::imports
