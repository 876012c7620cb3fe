#include "codeintel/used_name_links.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "codeintel/languages.h"
#include "codeintel/reference_target.h"

namespace nodrel::codeintel {

std::vector<UsedNameLink> linkUsedNames(const std::vector<FileUses>& uses,
                                        const std::vector<StoredDeclaration>& declarations,
                                        ImportResolver& resolver) {
  // Scope and name to the files of the scope that declare the name for their scope-mates.
  std::unordered_map<std::string, std::vector<const std::string*>> inScope;
  // File to the names it declares for other packages.
  std::unordered_map<std::string_view, std::unordered_set<std::string_view>> exported;
  for (const auto& declaration : declarations) {
    const auto* language = languageOfPath(declaration.path);
    if (!language || !language->linksUsedNames) continue;
    const auto* rule = resolver.ruleOf(declaration.path);
    if (!rule) continue;
    if (language->scopeOf &&
        rule->declaresForOthers(declaration.name, declaration.signature, false)) {
      if (auto scope = language->scopeOf(declaration.path)) {
        *scope += '\0';
        *scope += declaration.name;
        auto& files = inScope[*scope];
        if (files.empty() || *files.back() != declaration.path) files.push_back(&declaration.path);
      }
    }
    if (rule->declaresForOthers(declaration.name, declaration.signature, true)) {
      exported[declaration.path].insert(declaration.name);
    }
  }

  std::vector<UsedNameLink> links;
  for (const auto& file : uses) {
    const auto* language = languageOfPath(file.path);
    if (!language || !language->linksUsedNames) continue;
    auto* rule = resolver.ruleOf(file.path);
    if (!rule) continue;
    const auto scope = language->scopeOf ? language->scopeOf(file.path) : std::nullopt;
    // The scope's key, each bare name written after it in place.
    std::string key = scope ? *scope + '\0' : std::string();
    const std::size_t keyLength = key.size();
    std::map<std::string, std::vector<std::string_view>> namesByTarget;
    // Qualified names grouped by what qualifies them, so each import is resolved once.
    std::map<std::string_view, std::vector<std::string_view>> byQualifier;
    for (const auto name : usedNamesOf(file.names)) {
      const auto dot = name.rfind('.');
      if (dot != std::string_view::npos) {
        byQualifier[name.substr(0, dot)].push_back(name.substr(dot + 1));
        continue;
      }
      if (!scope) continue;
      key.resize(keyLength);
      key += name;
      auto declarers = inScope.find(key);
      if (declarers == inScope.end()) continue;
      for (const auto* target : declarers->second) {
        if (*target == file.path || !rule->seesWithoutImport(file.path, *target)) continue;
        namesByTarget[*target].push_back(name);
      }
    }
    for (const auto& [qualifier, members] : byQualifier) {
      for (const auto& target : resolver.resolve(file.path, qualifier)) {
        auto names = exported.find(target);
        if (names == exported.end()) continue;
        for (auto member : members) {
          if (names->second.contains(member)) namesByTarget[target].push_back(member);
        }
      }
    }
    for (auto& [target, names] : namesByTarget) {
      std::sort(names.begin(), names.end());
      names.erase(std::unique(names.begin(), names.end()), names.end());
      links.push_back({file.path, target, std::vector<std::string>(names.begin(), names.end())});
    }
  }
  return links;
}

}  // namespace nodrel::codeintel
