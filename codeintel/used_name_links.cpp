#include "codeintel/used_name_links.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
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

// The files of a scope that declare one name, as a chain through Declared::files in the order
// they were met.
struct Declarers {
  std::uint32_t first, last;
};
constexpr std::uint32_t kChainEnd = UINT32_MAX;

// What every user file is matched against, built once and only read while files are linked.
struct Declared {
  std::unordered_map<std::string, std::uint32_t> scopes;
  // Scope and name to the files of the scope that declare the name for their scope-mates. A
  // large tree declares hundreds of thousands of names, mostly in one file each: chained through
  // one vector, they cost no allocation of their own to build or to free.
  std::unordered_map<ScopedName, Declarers, ScopedNameHash> inScope;
  std::vector<std::pair<const std::string*, std::uint32_t>> files;  // the file, the next link
  // File to the names it declares for other packages.
  std::unordered_map<std::string_view, std::unordered_set<std::string_view>> exported;

  void declareInScope(std::uint32_t scope, std::string_view name, const std::string& path) {
    const auto next = static_cast<std::uint32_t>(files.size());
    auto [found, added] = inScope.try_emplace({scope, name}, Declarers{next, next});
    if (added) {
      files.emplace_back(&path, kChainEnd);
    } else if (*files[found->second.last].first != path) {
      files.emplace_back(&path, kChainEnd);
      files[found->second.last].second = next;
      found->second.last = next;
    }
  }
};

Declared indexDeclarations(const std::vector<StoredDeclaration>& declarations,
                           ImportResolver& resolver) {
  Declared declared;
  declared.inScope.reserve(declarations.size());
  // A file's declarations come together: its language, rule and scope are looked up once.
  const std::string* path = nullptr;
  const Language* language = nullptr;
  const imports::ImportRule* rule = nullptr;
  std::optional<std::string> scopeName;
  std::optional<std::uint32_t> scope;  // numbered once the scope declares something
  std::unordered_set<std::string_view>* exported = nullptr;
  for (const auto& declaration : declarations) {
    if (!path || *path != declaration.path) {
      path = &declaration.path;
      language = languageOfPath(declaration.path);
      rule = language && language->linksUsedNames ? resolver.ruleOf(declaration.path) : nullptr;
      scopeName = rule && language->scopeOf ? language->scopeOf(declaration.path) : std::nullopt;
      scope.reset();
      exported = nullptr;
    }
    if (!rule) continue;
    if (scopeName && rule->declaresForOthers(declaration.name, declaration.signature, false)) {
      if (!scope) {
        scope = declared.scopes
                    .try_emplace(*scopeName, static_cast<std::uint32_t>(declared.scopes.size()))
                    .first->second;
      }
      declared.declareInScope(*scope, declaration.name, declaration.path);
    }
    if (rule->declaresForOthers(declaration.name, declaration.signature, true)) {
      if (!exported) exported = &declared.exported[declaration.path];
      exported->insert(declaration.name);
    }
  }
  return declared;
}

void linkFile(std::size_t user, const FileUses& file, const Declared& declared,
              ImportResolver& resolver, std::vector<UsedNameLink>& links) {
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
    for (auto at = declarers->second.first; at != kChainEnd; at = declared.files[at].second) {
      const std::string* target = declared.files[at].first;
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
    links.push_back({user, target, usedNamesText(names)});
  }
}

}  // namespace

std::vector<UsedNameLink> linkUsedNames(const std::vector<FileUses>& uses,
                                        const std::vector<StoredDeclaration>& declarations,
                                        ImportResolver& resolver) {
  const Declared declared = indexDeclarations(declarations, resolver);

  // A large tree has thousands of users, each matched on its own: they are shared out in
  // small runs that each thread takes in turn, so that a thread whose rules start cold, or
  // whose run holds a few large files, does not keep the others waiting; the runs' links are
  // joined in order, so the order is that of `uses`.
  constexpr std::size_t kUsersPerRun = 64;
  constexpr std::size_t kUsersPerThread = 512;
  constexpr std::size_t kMaxThreads = 8;
  const unsigned threads = static_cast<unsigned>(std::clamp<std::size_t>(
      uses.size() / kUsersPerThread, 1,
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxThreads)));
  const std::size_t runs = (uses.size() + kUsersPerRun - 1) / kUsersPerRun;
  std::vector<std::vector<UsedNameLink>> parts(std::max<std::size_t>(runs, 1));
  std::vector<std::exception_ptr> failures(threads);
  std::atomic<std::size_t> nextRun{0};
  auto linkRuns = [&](unsigned thread, ImportResolver& own) {
    try {
      for (std::size_t run = nextRun++; run < runs; run = nextRun++) {
        const std::size_t end = std::min(uses.size(), (run + 1) * kUsersPerRun);
        for (std::size_t index = run * kUsersPerRun; index < end; ++index) {
          linkFile(index, uses[index], declared, own, parts[run]);
        }
      }
    } catch (...) {
      failures[thread] = std::current_exception();
      nextRun = runs;  // the others stop at their next run
    }
  };
  {
    // Each worker makes its own resolver and frees it: the caches of the rules are large, and
    // freeing them all on this thread would cost as long as a worker's share of the links.
    std::vector<std::jthread> workers;
    for (unsigned thread = 1; thread < threads; ++thread) {
      workers.emplace_back([&, thread] {
        std::unique_ptr<ImportResolver> own;
        try {
          own = resolver.sibling();
        } catch (...) {
          failures[thread] = std::current_exception();
          return;
        }
        linkRuns(thread, *own);
      });
    }
    linkRuns(0, resolver);
  }
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  std::size_t total = 0;
  for (const auto& part : parts) total += part.size();
  std::vector<UsedNameLink> links;
  links.reserve(total);
  for (auto& part : parts) std::move(part.begin(), part.end(), std::back_inserter(links));
  return links;
}

}  // namespace nodrel::codeintel
