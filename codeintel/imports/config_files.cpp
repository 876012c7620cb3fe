/*
 * Reads and parses the configuration files that import rules look at under the project root.
 * projectFolders lists every folder holding project files, together with their ancestors and the
 * root. readProjectFile reads one file below the root. parseLenientJson accepts JSON that has
 * comments and trailing commas.
 */
#include "codeintel/imports/config_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace nodrel::codeintel::imports {

std::vector<std::string> projectFolders(const ProjectFiles& files) {
  // "" stands for the root. A walk stops at the first folder already in the set, because its
  // ancestors were added with it; the set yields the folders sorted.
  std::set<std::string> folders = {""};
  for (const auto& [directory, children] : files.filesInDirectory) {
    for (std::string folder = directory; !folder.empty(); folder = directoryOf(folder)) {
      if (!folders.insert(folder).second) break;
    }
  }
  return {folders.begin(), folders.end()};
}

std::optional<std::string> readProjectFile(const ProjectFiles& files, const std::string& relative) {
  // Nothing is returned for a missing or non-regular file, a size that cannot be read, or a file
  // over 4 MiB.
  constexpr std::uintmax_t kLargestManifest = 4 * 1024 * 1024;
  const auto path = std::filesystem::path(files.root) / relative;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > kLargestManifest) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reading to the end is not an error, so only bad() counts as failure.
  if (in.bad()) return std::nullopt;
  return text;
}

std::optional<nlohmann::ordered_json> parseLenientJson(std::string_view text) {
  // Comments become spaces and a comma before "}" or "]" is dropped; strings are copied as they
  // stand, so a "//" inside a path survives.
  std::string clean;
  clean.reserve(text.size());
  std::optional<std::size_t> pendingComma;  // where in `clean` the last comma went
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t start = i;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        // A backslash skips the next character, so \" does not end the string.
        if (text[i] == '\\') ++i;
      }
      // An unterminated string reaches the end of the text, and min keeps the copy in bounds: for
      // text "ab starting at 0, i is 3, so three characters are copied.
      clean.append(text.substr(start, std::min(i, text.size() - 1) - start + 1));
      pendingComma.reset();
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
      clean += '\n';
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const auto end = text.find("*/", i + 2);
      // An unclosed block comment swallows the rest of the text.
      i = end == std::string_view::npos ? text.size() : end + 1;
      clean += ' ';
      continue;
    }
    // With [1, 2 ] written after a trailing comma, that comma becomes a space, because whitespace
    // leaves it pending and ] then clears it.
    if ((c == '}' || c == ']') && pendingComma) clean[*pendingComma] = ' ';
    if (c == ',') {
      pendingComma = clean.size();
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      pendingComma.reset();
    }
    clean += c;
  }
  // Exceptions are off, so invalid text yields a discarded value, returned as nothing.
  auto json = nlohmann::ordered_json::parse(clean, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

}  // namespace nodrel::codeintel::imports
