#include "codeintel/used_name_links.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "codeintel/languages.h"
#include "codeintel/reference_target.h"

namespace nodrel::codeintel {
namespace {

// A name as declared in one scope: scopes are numbered, names point into the declarations.
struct ScopedName {
  std::uint32_t scope;
  std::string_view name;
  friend bool operator==(const ScopedName&, const ScopedName&) = default;
};
struct ScopedNameHash {
  std::size_t operator()(const ScopedName& key) const noexcept {
    return std::hash<std::string_view>{}(key.name) * 31 + key.scope;
  }
};

// What every user file is matched against, built once and only read while files are linked.
struct Declared {
  std::unordered_map<std::string, std::uint32_t> scopes;
  // Scope and name to the files of the scope that declare the name for their scope-mates.
  std::unordered_map<ScopedName, std::vector<const std::string*>, ScopedNameHash> inScope;
  // File to the names it declares for other packages.
  std::unordered_map<std::string_view, std::unordered_set<std::string_view>> exported;
};

Declared indexDeclarations(const std::vector<StoredDeclaration>& declarations,
                           ImportResolver& resolver) {
  Declared declared;
  for (const auto& declaration : declarations) {
    const auto* language = languageOfPath(declaration.path);
    if (!language || !language->linksUsedNames) continue;
    const auto* rule = resolver.ruleOf(declaration.path);
    if (!rule) continue;
    if (language->scopeOf &&
        rule->declaresForOthers(declaration.name, declaration.signature, false)) {
      if (auto scope = language->scopeOf(declaration.path)) {
        auto number =
            declared.scopes
                .try_emplace(std::move(*scope), static_cast<std::uint32_t>(declared.scopes.size()))
                .first->second;
        auto& files = declared.inScope[{number, declaration.name}];
        if (files.empty() || *files.back() != declaration.path) files.push_back(&declaration.path);
      }
    }
    if (rule->declaresForOthers(declaration.name, declaration.signature, true)) {
      declared.exported[declaration.path].insert(declaration.name);
    }
  }
  return declared;
}

void linkFile(const FileUses& file, const Declared& declared, ImportResolver& resolver,
              std::vector<UsedNameLink>& links) {
  const auto* language = languageOfPath(file.path);
  if (!language || !language->linksUsedNames) return;
  auto* rule = resolver.ruleOf(file.path);
  if (!rule) return;
  std::optional<std::uint32_t> scope;
  if (language->scopeOf) {
    // In a scope where nothing is declared a bare name links to nothing.
    if (auto name = language->scopeOf(file.path)) {
      if (auto found = declared.scopes.find(*name); found != declared.scopes.end()) {
        scope = found->second;
      }
    }
  }
  std::map<std::string_view, std::vector<std::string_view>> namesByTarget;
  // Qualified names grouped by what qualifies them, so each import is resolved once.
  std::map<std::string_view, std::vector<std::string_view>> byQualifier;
  for (const auto name : usedNamesOf(file.names)) {
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
      byQualifier[name.substr(0, dot)].push_back(name.substr(dot + 1));
      continue;
    }
    if (!scope) continue;
    auto declarers = declared.inScope.find({*scope, name});
    if (declarers == declared.inScope.end()) continue;
    for (const auto* target : declarers->second) {
      if (*target == file.path || !rule->seesWithoutImport(file.path, *target)) continue;
      namesByTarget[*target].push_back(name);
    }
  }
  for (const auto& [qualifier, members] : byQualifier) {
    for (const auto& target : resolver.resolve(file.path, qualifier)) {
      auto names = declared.exported.find(target);
      if (names == declared.exported.end()) continue;
      for (auto member : members) {
        // The key points into the declarations, which outlive the links.
        if (names->second.contains(member)) namesByTarget[names->first].push_back(member);
      }
    }
  }
  for (auto& [target, names] : namesByTarget) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    links.push_back(
        {file.path, std::string(target), std::vector<std::string>(names.begin(), names.end())});
  }
}

}  // namespace

std::vector<UsedNameLink> linkUsedNames(const std::vector<FileUses>& uses,
                                        const std::vector<StoredDeclaration>& declarations,
                                        ImportResolver& resolver) {
  const Declared declared = indexDeclarations(declarations, resolver);

  // A large tree has thousands of users, each matched on its own: they are shared out in
  // contiguous runs, and the runs' links joined in order, so the order is that of `uses`.
  constexpr std::size_t kUsersPerThread = 512;
  constexpr std::size_t kMaxThreads = 8;
  const unsigned threads = static_cast<unsigned>(std::clamp<std::size_t>(
      uses.size() / kUsersPerThread, 1,
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxThreads)));
  std::vector<std::vector<UsedNameLink>> parts(threads);
  std::vector<std::exception_ptr> failures(threads);
  auto linkRun = [&](unsigned part, ImportResolver& own) {
    try {
      const std::size_t begin = uses.size() * part / threads;
      const std::size_t end = uses.size() * (part + 1) / threads;
      for (std::size_t index = begin; index < end; ++index) {
        linkFile(uses[index], declared, own, parts[part]);
      }
    } catch (...) {
      failures[part] = std::current_exception();
    }
  };
  {
    std::vector<std::unique_ptr<ImportResolver>> siblings;
    for (unsigned part = 1; part < threads; ++part) siblings.push_back(resolver.sibling());
    std::vector<std::jthread> workers;
    for (unsigned part = 1; part < threads; ++part) {
      workers.emplace_back([&, part] { linkRun(part, *siblings[part - 1]); });
    }
    linkRun(0, resolver);
  }
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  std::vector<UsedNameLink> links = std::move(parts[0]);
  for (unsigned part = 1; part < threads; ++part) {
    std::move(parts[part].begin(), parts[part].end(), std::back_inserter(links));
  }
  return links;
}

}  // namespace nodrel::codeintel
