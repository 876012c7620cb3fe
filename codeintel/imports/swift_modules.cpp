/*
 * Works out the module layout of a Swift project from its paths and the text of each
 * Package.swift. The constructor reads each manifest's targets by plain text search, then places
 * every Swift source in a module folder with moduleOf, then names each folder after its declared
 * target or else its last component. moduleOf and packageOf read the packages and targets from the
 * first pass; foldersNamed answers from the name index of the last.
 */
#include "codeintel/imports/swift_modules.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "codeintel/imports/import_rule.h"

namespace nodrel::codeintel::imports {
namespace {

constexpr std::string_view kManifest = "Package.swift";
// A manifest is a few kilobytes; one that is not is no manifest to read whole.
constexpr std::uintmax_t kLargestManifest = 1 << 20;

std::string_view lastComponent(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// An empty directory stands for the project root, so ("", "Sources/A") gives "Sources/A" with no
// leading slash.
std::string joinedPath(const std::string& directory, std::string_view rest) {
  if (directory.empty()) return std::string(rest);
  if (rest.empty()) return directory;
  return directory + "/" + std::string(rest);
}

// "./Sources/A/" as "Sources/A".
std::string tidied(std::string_view folder) {
  std::string out;
  std::size_t start = 0;
  // Using <= visits the part after a trailing slash too; it is empty and dropped, and start then
  // passes the end.
  while (start <= folder.size()) {
    auto end = folder.find('/', start);
    if (end == std::string_view::npos) end = folder.size();
    auto part = folder.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

// The quoted value of `label:` among a call's arguments, or nothing.
std::optional<std::string> quotedArgument(std::string_view call, std::string_view label) {
  for (std::size_t at = call.find(label); at != std::string_view::npos;
       at = call.find(label, at + 1)) {
    // The label must not follow a letter, digit or underscore, so "path" does not match inside
    // "subpath:".
    const bool starts =
        at == 0 || !(std::isalnum(static_cast<unsigned char>(call[at - 1])) || call[at - 1] == '_');
    std::size_t i = at + label.size();
    while (i < call.size() && (call[i] == ' ' || call[i] == '\t')) ++i;
    if (!starts || i >= call.size() || call[i] != ':') continue;
    ++i;
    while (i < call.size() && std::isspace(static_cast<unsigned char>(call[i]))) ++i;
    if (i >= call.size() || call[i] != '"') continue;
    const auto end = call.find('"', i + 1);
    // An unclosed quote ends the search with nothing rather than trying later occurrences.
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(call.substr(i + 1, end - i - 1));
  }
  return std::nullopt;
}

std::string readManifest(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  // A size that cannot be read, or one over the limit, gives empty text and therefore no targets.
  if (ec || size > kLargestManifest) return {};
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Each call kind is searched on its own, and each match keeps its offset so the later sort
// restores the order written.
std::vector<std::pair<std::string, std::string>> packageTargets(std::string_view manifest) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kKinds = {{
      {".target(", "Sources"},
      {".executableTarget(", "Sources"},
      {".testTarget(", "Tests"},
      {".plugin(", "Plugins"},
      {".macro(", "Sources"},
      {".systemLibrary(", "Sources"},
      {".binaryTarget(", ""},
  }};
  std::vector<std::pair<std::size_t, std::pair<std::string, std::string>>> found;
  for (const auto& [opening, defaultRoot] : kKinds) {
    for (auto at = manifest.find(opening); at != std::string_view::npos;
         at = manifest.find(opening, at + 1)) {
      // The call runs to the parenthesis that closes it.
      std::size_t end = at + opening.size();
      int depth = 1;
      // Counts parentheses until the call's own closing one, or to the end of the text; the call
      // text runs from after the opening parenthesis.
      for (; end < manifest.size() && depth > 0; ++end) {
        if (manifest[end] == '(') ++depth;
        if (manifest[end] == ')') --depth;
      }
      const auto call = manifest.substr(at + opening.size(), end - at - opening.size());
      auto name = quotedArgument(call, "name");
      // A binary target has no default root and no sources, so it is skipped, as is a call with no
      // name.
      if (!name || name->empty() || defaultRoot.empty()) continue;
      auto path = quotedArgument(call, "path");
      // With no path, .testTarget(name: "CoreTests") gives "Tests/CoreTests".
      std::string folder = path ? tidied(*path) : std::string(defaultRoot) + "/" + *name;
      found.push_back({at, {std::move(folder), std::move(*name)}});
    }
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string, std::string>> targets;
  for (auto& [at, target] : found) targets.push_back(std::move(target));
  return targets;
}

SwiftModules::SwiftModules(const std::string& root, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (lastComponent(path) != kManifest) continue;
    const std::string package = directoryOf(path);
    packages_.insert(package);
    auto& targets = targets_[package];
    const std::string text = readManifest(std::filesystem::path(root) / path);
    for (auto& [folder, name] : packageTargets(text)) {
      targets.push_back({joinedPath(package, folder), std::move(name)});
    }
    // Longest folder first, so moduleOf's first prefix match is the innermost target:
    // "Sources/A/B" wins over "Sources/A". The stable sort keeps written order among equal
    // lengths.
    std::stable_sort(targets.begin(), targets.end(), [](const Target& a, const Target& b) {
      return a.folder.size() > b.folder.size();
    });
  }
  std::unordered_map<std::string, std::string> nameOfFolder;
  for (const auto& [package, targets] : targets_) {
    // try_emplace keeps the first name seen for a folder.
    for (const auto& target : targets) nameOfFolder.try_emplace(target.folder, target.name);
  }
  std::unordered_set<std::string> modules;
  // Only folders that actually hold a Swift source become modules and get a name.
  for (const auto& path : paths) {
    if (path.ends_with(".swift") && lastComponent(path) != kManifest) {
      modules.insert(moduleOf(path));
    }
  }
  for (const auto& folder : modules) {
    auto named = nameOfFolder.find(folder);
    const std::string name =
        named != nameOfFolder.end() ? named->second : std::string(lastComponent(folder));
    foldersByName_[name].push_back(folder);
  }
  // Sorted so foldersNamed returns its folders in a fixed order.
  for (auto& [name, folders] : foldersByName_) std::sort(folders.begin(), folders.end());
}

std::string SwiftModules::packageOf(const std::string& path) const {
  // Walks up from the file's directory to the nearest folder holding a manifest. The check comes
  // before the stop at "", so a manifest at the root is found.
  for (std::string directory = directoryOf(path);; directory = directoryOf(directory)) {
    if (packages_.contains(directory)) return directory;
    if (directory.empty()) return {};
  }
}

std::string SwiftModules::moduleOf(const std::string& path) const {
  const std::string package = packageOf(path);
  // False when no manifest encloses the path and the root holds none.
  const bool inPackage = packages_.contains(package);
  if (auto targets = targets_.find(package); targets != targets_.end()) {
    for (const auto& target : targets->second) {
      // The added slash keeps "Sources/A" from claiming "Sources/AB/x.swift".
      if (path.starts_with(target.folder + "/")) return target.folder;
    }
  }
  std::string_view below = path;
  if (!package.empty()) below.remove_prefix(package.size() + 1);
  std::vector<std::string_view> parts;
  // Only directories are collected: "Sources/Core/Sub/x.swift" gives ["Sources", "Core", "Sub"].
  for (std::size_t start = 0;;) {
    const auto slash = below.find('/', start);
    if (slash == std::string_view::npos) break;  // the file's own name is no folder
    parts.push_back(below.substr(start, slash - start));
    start = slash + 1;
  }
  std::size_t depth = 0;
  if (auto source = std::find_if(parts.begin(), parts.end(),
                                 [](auto part) { return part == "Sources" || part == "Tests"; });
      source != parts.end() && source + 1 != parts.end()) {
    // For ["Sources", "Core", "Sub"] the depth is 2, giving "Sources/Core". A file directly in
    // "Sources" has no next folder and falls to the rule below.
    depth = static_cast<std::size_t>(source - parts.begin()) + 2;
  } else {
    // Two levels inside a package, one outside, fewer when the file sits higher; a depth of 0
    // leaves the module as the package folder itself.
    depth = std::min<std::size_t>(parts.size(), inPackage ? 2 : 1);
  }
  std::string module = package;
  for (std::size_t i = 0; i < depth; ++i) module = joinedPath(module, parts[i]);
  return module;
}

std::vector<std::string> SwiftModules::foldersNamed(std::string_view name) const {
  auto it = foldersByName_.find(std::string(name));
  // An unknown name gives an empty list; a known one is returned as a copy.
  return it == foldersByName_.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace nodrel::codeintel::imports
