// codeintel/reference_target.h: how a "references" edge names the file it points at, how a
// list of used or shared names is kept in one edge, and how a "package" edge names the package:
// the one spelling every writer and reader of such edges uses.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nodrel::codeintel {

inline constexpr std::string_view kFileReferencePrefix = "file:";

// The `to_symbol` of a reference to the code file with id `fileID`.
inline std::string fileReferenceTarget(std::string_view fileID) {
  std::string target(kFileReferencePrefix);
  target += fileID;
  return target;
}

// The names a file uses are kept in one "uses" edge, its source this text and its target the
// prefix alone; a reference derived from them keeps, as its source, the names through which
// the file uses its target. The prefix keeps such a text from ever equalling a declared name
// that impact matches edges by.
inline constexpr std::string_view kUsedNamesPrefix = "names:";
inline constexpr std::string_view kUsesEdgeType = "uses";

// "names:" and the names, separated by single spaces (no name holds a space).
std::string usedNamesText(const std::vector<std::string>& names);
std::string usedNamesText(std::span<const std::string_view> names);
// The names of such a text, none for any other text.
std::vector<std::string_view> usedNamesOf(std::string_view text);
// How many names such a text lists; 0 for any other text.
std::int64_t usedNamesCount(std::string_view text);
// The names of a file's top-level declarations that other files may use (Swift, Kotlin), kept
// in one "declares" edge as the used names are kept in theirs.
inline constexpr std::string_view kDeclaresEdgeType = "declares";

inline constexpr std::string_view kPackagePrefix = "package:";

// The `to_symbol` of a "package" edge, which records the package a file's "package" line names
// ("a.b.c").
inline std::string packageTarget(std::string_view package) {
  std::string target(kPackagePrefix);
  target += package;
  return target;
}

}  // namespace nodrel::codeintel
