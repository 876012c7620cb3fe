/*
 * Writes and reads the used-names text, which is the prefix followed by names joined by single
 * spaces; the reader returns views into the given text, and the counter counts spaces without
 * splitting.
 */
#include "codeintel/reference_target.h"

#include <algorithm>

namespace nodrel::codeintel {

namespace {

template <typename Names>
std::string joinedNames(const Names& names) {
  // Reserves one separator per name, which is one more than the join writes.
  std::size_t size = kUsedNamesPrefix.size() + names.size();
  for (const auto& name : names) size += name.size();
  std::string text;
  text.reserve(size);
  text += kUsedNamesPrefix;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ' ';
    text += names[i];
  }
  return text;
}

}  // namespace

std::string usedNamesText(const std::vector<std::string>& names) { return joinedNames(names); }

std::string usedNamesText(std::span<const std::string_view> names) { return joinedNames(names); }

std::vector<std::string_view> usedNamesOf(std::string_view text) {
  std::vector<std::string_view> names;
  if (!text.starts_with(kUsedNamesPrefix)) return names;
  text.remove_prefix(kUsedNamesPrefix.size());
  while (!text.empty()) {
    const auto space = text.find(' ');
    auto name = text.substr(0, space);
    // Skips empty pieces, so doubled or trailing spaces add no name.
    if (!name.empty()) names.push_back(name);
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return names;
}

std::int64_t usedNamesCount(std::string_view text) {
  // A bare prefix lists none; otherwise there is one more name than spaces, so "names:a b" gives
  // 2.
  if (!text.starts_with(kUsedNamesPrefix) || text.size() == kUsedNamesPrefix.size()) return 0;
  return 1 + std::count(text.begin() + static_cast<std::ptrdiff_t>(kUsedNamesPrefix.size()),
                        text.end(), ' ');
}

}  // namespace nodrel::codeintel
