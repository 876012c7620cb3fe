// codeintel/used_name_links.h: which files a file uses, from the names it uses and the names
// the files it sees declare: the files of its scope, and those of the packages it imports.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "codeintel/import_resolution.h"

namespace nodrel::codeintel {

struct FileUses {
  std::string path;   // relative to the project
  std::string names;  // as stored: usedNamesText of what the parser recorded
};

struct StoredDeclaration {
  std::string path;
  std::string name;
  std::string signature;  // empty when none was stored
};

// One file that uses another, with the names through which it does, sorted, without repeats.
// A large tree links hundreds of thousands: each holds one text of its own, the names as a
// reference keeps them, and points at the user and the target it was linked from.
struct UsedNameLink {
  std::size_t user;         // the user's place in `uses`
  std::string_view target;  // a path of `declarations`, valid while they are
  std::string names;        // usedNamesText of the names
};

// For the files of languages that link used names: a bare name links the user to the files of
// its scope that declare it and that its language lets it see; "<import>.<Name>" links it to
// the files of what the import names that declare Name for other packages. A file never links
// to itself. In the order of `uses`, then of target path.
std::vector<UsedNameLink> linkUsedNames(const std::vector<FileUses>& uses,
                                        const std::vector<StoredDeclaration>& declarations,
                                        ImportResolver& resolver);

}  // namespace nodrel::codeintel
