/*
 * Implements the path helpers shared by every import rule, and builds the lookup tables of
 * ProjectFiles once, at construction. The constructor drops repeated paths and groups the rest by
 * folder, sorting each group, so has and inDirectory answer without scanning the whole list.
 * usedBy and inDirectory return a shared empty set or list for an unknown key, so callers can keep
 * the reference without checking for a missing entry.
 */
#include "codeintel/imports/import_rule.h"

#include <algorithm>
#include <cctype>

namespace nodrel::codeintel {

std::string directoryOf(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

namespace imports {

ProjectFiles::ProjectFiles(std::string rootPath, const std::vector<std::string>& paths,
                           NamesByPath names, NamesByPath uses,
                           std::unordered_map<std::string, std::string> filePackages)
    : root(std::move(rootPath)),
      declared(std::move(names)),
      used(std::move(uses)),
      packages(std::move(filePackages)) {
  for (const auto& path : paths) {
    // A path listed twice is kept once, so a folder's list never repeats a file.
    if (!files.insert(path).second) continue;
    filesInDirectory[directoryOf(path)].push_back(path);
  }
  // Sorted only after every path has been grouped, because the input may come in any order.
  for (auto& [directory, children] : filesInDirectory) {
    std::sort(children.begin(), children.end());
  }
}

const NameSet& ProjectFiles::usedBy(const std::string& path) const {
  // A static empty set outlives every caller, so a reference to it never dangles.
  static const NameSet kNone;
  auto it = used.find(path);
  return it == used.end() ? kNone : it->second;
}

const std::vector<std::string>& ProjectFiles::inDirectory(const std::string& directory) const {
  static const std::vector<std::string> kNone;
  auto it = filesInDirectory.find(directory);
  return it == filesInDirectory.end() ? kNone : it->second;
}

std::string_view extensionOf(std::string_view path) {
  auto name = fileNameOf(path);
  auto dot = name.rfind('.');
  // A dot at position 0 gives no extension: ".gitignore" has none, while "a.tar.gz" gives "gz".
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string_view fileNameOf(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string stemOf(std::string_view path) {
  auto name = fileNameOf(path);
  auto dot = name.find('.');
  // Cut at the first dot, unlike extensionOf: "a.tar.gz" gives "a", and ".env" stays ".env".
  return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

std::string joined(const std::string& directory, std::string_view rest) {
  if (directory.empty()) return std::string(rest);
  if (rest.empty()) return directory;
  return directory + "/" + std::string(rest);
}

std::optional<std::string> normalised(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The `<=` runs the loop once more for the part after the last slash. For "a/./b/../c", "a" is
  // kept, "." is skipped, "b" is pushed and then popped by "..", and "c" is kept.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (part == "..") {
      // A ".." with nothing to pop climbs above the root, so "../a" gives nothing.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (auto part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto end = text.find(separator, start);
    // Text without the separator gives one part, and adjacent separators give empty parts: "a..b"
    // split on "." gives "a", "" and "b".
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + separator.size();
  }
}

bool isIdentifier(std::string_view part) {
  if (part.empty()) return false;
  // Bytes of 0x80 and above are accepted, so UTF-8 names pass; an empty part never does.
  return std::all_of(part.begin(), part.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; });
}

}  // namespace imports
}  // namespace nodrel::codeintel
