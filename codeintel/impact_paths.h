// codeintel/impact_paths.h: the files an impact analysis is asked about, found from the
// paths a caller gives.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"

namespace nodrel::codeintel {

// The path as the lookups compare it: relative to the project root when it lies under it,
// "." segments, repeated and trailing "/" removed; nothing when no file could be meant.
std::optional<std::string> lookupPath(const std::string& project, const std::string& given);

// The files a list of given paths names, and the given paths that name none.
struct ResolvedPaths {
  std::vector<std::string> ids;         // first occurrences, in the order met
  std::vector<std::string> notIndexed;  // non-empty given paths, as given, without repeats
};

// A path names the file whose relative path it is, or else every file whose relative path ends
// with "/" followed by it (ASCII letters compared without case); a path with folders is never
// taken for its file name alone, so a bare name is the only form that matches by file name.
ResolvedPaths resolveChangedFileIDs(const std::string& project,
                                    const std::vector<std::string>& paths,
                                    db::Connection& connection);

// The relative paths of the files, in the order of `ids`.
std::vector<std::string> relativePathForFileID(const std::vector<std::string>& ids,
                                               db::Connection& connection);

}  // namespace nodrel::codeintel
