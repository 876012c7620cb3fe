#include "codeintel/imports/swift.h"

#include "codeintel/imports/import_rule.h"

namespace nodrel::codeintel::imports {

std::optional<std::string> swiftScopeOf(std::string_view path) {
  const std::string directory = directoryOf(path);
  auto parts = split(directory, "/");
  std::string module;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "Sources" || parts[i] == "Tests") {
      for (std::size_t j = 0; j <= i + 1; ++j) module += std::string(parts[j]) + "/";
      break;
    }
  }
  return "swift:" + module;
}

}  // namespace nodrel::codeintel::imports
