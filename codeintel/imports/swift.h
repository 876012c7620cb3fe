// codeintel/imports/swift.h: Swift's rule: an import names a module, and the files of one
// module see each other's names without an import.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nodrel::codeintel::imports {

// SwiftPM's layout: every folder below Sources/ or Tests/ is a module of its own; elsewhere the
// whole project is one.
std::optional<std::string> swiftScopeOf(std::string_view path);

}  // namespace nodrel::codeintel::imports
