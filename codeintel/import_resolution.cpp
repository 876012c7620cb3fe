/*
 * ImportResolver keeps one read-only set of project files, shared through a shared_ptr, and makes
 * each language's import rule the first time a path of that language is asked about. resolve and
 * usedWithoutImport both find the path's language, get its rule, ask the rule, and return its
 * paths sorted and without repeats or the asking file. sibling shares the same files but starts
 * with no rules, so nothing one resolver's rules hold reaches the other. implicitScopeOf asks the
 * path's language for its scope.
 */
#include "codeintel/import_resolution.h"

#include <algorithm>

#include "codeintel/languages.h"

namespace nodrel::codeintel {

// Nothing for an unknown language, one without scopeOf, or one that links used names; otherwise
// whatever scopeOf gives for the path.
std::optional<std::string> implicitScopeOf(std::string_view path) {
  const auto* language = languageOfPath(path);
  if (!language || !language->scopeOf || language->linksUsedNames) return std::nullopt;
  return language->scopeOf(path);
}

ImportResolver::ImportResolver(std::string root, const std::vector<std::string>& paths,
                               imports::NamesByPath declared, imports::NamesByPath used,
                               std::unordered_map<std::string, std::string> packages)
    : files_(std::make_shared<const imports::ProjectFiles>(
          std::move(root), paths, std::move(declared), std::move(used), std::move(packages))) {}

ImportResolver::ImportResolver(std::shared_ptr<const imports::ProjectFiles> files)
    : files_(std::move(files)) {}

ImportResolver::~ImportResolver() = default;

std::unique_ptr<ImportResolver> ImportResolver::sibling() const {
  // The constructor that takes the shared files is private, so std::make_unique cannot reach it
  // and the object is made with new.
  return std::unique_ptr<ImportResolver>(new ImportResolver(files_));
}

imports::ImportRule* ImportResolver::ruleFor(const Language& language) {
  if (!language.makeImportRule) return nullptr;
  // Only the first call for a language name makes its rule; later calls return that same rule, so
  // what it has resolved is kept.
  auto [slot, added] = rules_.try_emplace(language.name);
  if (added) slot->second = language.makeImportRule(*files_);
  return slot->second.get();
}

std::vector<std::string> ImportResolver::resolve(std::string_view importerView,
                                                 std::string_view import) {
  if (import.empty()) return {};
  const auto* language = languageOfPath(importerView);
  if (!language) return {};
  auto* rule = ruleFor(*language);
  if (!rule) return {};
  const std::string importer(importerView);
  auto found = rule->resolve(importer, import);
  // For example, importer "x.go" with {"b.go", "a.go", "b.go", "x.go"} from the rule gives
  // {"a.go", "b.go"}.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::erase(found, importer);
  return found;
}

imports::ImportRule* ImportResolver::ruleOf(std::string_view path) {
  const auto* language = languageOfPath(path);
  return language ? ruleFor(*language) : nullptr;
}

std::vector<std::string> ImportResolver::usedWithoutImport(std::string_view userView) {
  const auto* language = languageOfPath(userView);
  if (!language) return {};
  auto* rule = ruleFor(*language);
  if (!rule) return {};
  const std::string user(userView);
  auto found = rule->usedWithoutImport(user);
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::erase(found, user);
  return found;
}

}  // namespace nodrel::codeintel
