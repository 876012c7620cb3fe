#include "codeintel/reference_target.h"

#include <algorithm>

namespace nodrel::codeintel {

std::string usedNamesText(const std::vector<std::string>& names) {
  std::string text(kUsedNamesPrefix);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ' ';
    text += names[i];
  }
  return text;
}

std::vector<std::string_view> usedNamesOf(std::string_view text) {
  std::vector<std::string_view> names;
  if (!text.starts_with(kUsedNamesPrefix)) return names;
  text.remove_prefix(kUsedNamesPrefix.size());
  while (!text.empty()) {
    const auto space = text.find(' ');
    auto name = text.substr(0, space);
    if (!name.empty()) names.push_back(name);
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return names;
}

std::int64_t usedNamesCount(std::string_view text) {
  if (!text.starts_with(kUsedNamesPrefix) || text.size() == kUsedNamesPrefix.size()) return 0;
  return 1 + std::count(text.begin() + static_cast<std::ptrdiff_t>(kUsedNamesPrefix.size()),
                        text.end(), ' ');
}

}  // namespace nodrel::codeintel
