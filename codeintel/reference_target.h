// codeintel/reference_target.h: how a "references" edge names the file it points at, the one
// spelling every writer and reader of such edges uses.
#pragma once

#include <string>
#include <string_view>

namespace nodrel::codeintel {

inline constexpr std::string_view kFileReferencePrefix = "file:";

// The `to_symbol` of a reference to the code file with id `fileID`.
inline std::string fileReferenceTarget(std::string_view fileID) {
  std::string target(kFileReferencePrefix);
  target += fileID;
  return target;
}

}  // namespace nodrel::codeintel
