/*
 * Indexes files by scope: add records each file's scope, the scope's member list and, per name,
 * the files declaring it, and the queries read these three maps. scopeProjectFiles fills one from
 * the project's files in sorted path order, so member and declarer lists come out in path order.
 */
#include "codeintel/imports/scoped_names.h"

#include <algorithm>

namespace nodrel::codeintel::imports {

void ScopedNames::add(const std::string& path, const std::string& scope, const NameSet& declared) {
  scopes_[path] = scope;
  members_[scope].push_back(path);
  // Creating the scope's entry even when `declared` is empty makes hasScope true for any scope
  // that holds a file.
  auto& names = declarers_[scope];
  for (const auto& name : declared) names[name].push_back(path);
}

const std::string* ScopedNames::scopeOf(const std::string& path) const {
  auto it = scopes_.find(path);
  return it == scopes_.end() ? nullptr : &it->second;
}

std::vector<std::string> ScopedNames::declaringAny(const std::string& scope, const NameSet& used,
                                                   const std::string& user) const {
  std::vector<std::string> found;
  auto names = declarers_.find(scope);
  if (names == declarers_.end()) return found;
  // Whichever is smaller is walked: a file uses a few dozen names, a scope may declare
  // thousands.
  if (used.size() <= names->second.size()) {
    for (const auto& name : used) {
      if (auto files = names->second.find(name); files != names->second.end()) {
        found.insert(found.end(), files->second.begin(), files->second.end());
      }
    }
  } else {
    for (const auto& [name, files] : names->second) {
      if (used.contains(name)) found.insert(found.end(), files.begin(), files.end());
    }
  }
  // A file declaring several used names, or added twice, appears more than once until sorted and
  // deduplicated; only then is the user dropped.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::erase(found, user);
  return found;
}

std::vector<std::string> ScopedNames::declaring(const std::string& scope,
                                                const std::string& name) const {
  std::vector<std::string> found;
  if (auto names = declarers_.find(scope); names != declarers_.end()) {
    if (auto files = names->second.find(name); files != names->second.end()) found = files->second;
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

const std::vector<std::string>& ScopedNames::filesOf(const std::string& scope) const {
  // A static empty list lets a missing scope return a reference that stays valid.
  static const std::vector<std::string> kNone;
  auto it = members_.find(scope);
  return it == members_.end() ? kNone : it->second;
}

ScopedNames scopeProjectFiles(
    const ProjectFiles& files,
    const std::function<std::optional<std::string>(const std::string& path)>& scopeOf) {
  static const NameSet kNone;
  ScopedNames scopes;
  std::vector<std::string> paths(files.files.begin(), files.files.end());
  // Sorting gives a fixed add order whatever the set's iteration order.
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    const auto scope = scopeOf(path);
    if (!scope) continue;
    auto declared = files.declared.find(path);
    // A file with no entry in `declared` still joins its scope, declaring nothing.
    scopes.add(path, *scope, declared == files.declared.end() ? kNone : declared->second);
  }
  return scopes;
}

}  // namespace nodrel::codeintel::imports
