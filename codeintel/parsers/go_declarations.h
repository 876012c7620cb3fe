// codeintel/parsers/go_declarations.h: the package-level names a Go file declares that its
// one-line patterns miss: variables and constants, alone or grouped (`var ( … )`, `const ( … )`,
// iota lists), and the types of a grouped `type ( … )`.
#pragma once

#include <string_view>
#include <vector>

#include "codeintel/parsed_file.h"

namespace nodrel::codeintel::parsers {

struct GoPackageLevelNames {
  // Grouped types: a `protocol` when it is an interface, else a `struct`, with "type " before
  // its line as signature, ending on the line where the brackets it opens close.
  std::vector<ParsedFile::TypeDeclaration> types;
  // Variables and constants, in line order, views into the lines.
  std::vector<std::string_view> values;
};

// The names of the file's package-level declarations, `_` left out. Only declarations at package
// level count: brackets are counted outside comments, strings and runes, so the locals of a
// function body and what a composite literal or a raw string holds are never read.
GoPackageLevelNames goPackageLevelNames(const std::vector<std::string_view>& lines);

}  // namespace nodrel::codeintel::parsers
