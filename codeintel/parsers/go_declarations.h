// codeintel/parsers/go_declarations.h: the package-level names a Go file declares that its
// one-line patterns miss: variables and constants, alone or grouped (`var ( … )`, `const ( … )`,
// iota lists), and the types of a grouped `type ( … )`.
#pragma once

#include <string_view>
#include <vector>

#include "codeintel/parsed_file.h"

namespace nodrel::codeintel::parsers {

// Each declared name once per declaration, in line order, `_` left out. Only declarations at
// package level count: brackets are counted outside comments, strings and runes, so the locals
// of a function body are never read. A variable or constant is a `property`, its signature
// its keyword and its line ("const SeekEnd = 2"); a grouped type is a `protocol` when it is an
// interface, else a `struct`, with "type " before its line. A declaration ends on the line where
// the brackets and the raw string it opens close.
std::vector<ParsedFile::TypeDeclaration> goPackageLevelDeclarations(
    const std::vector<std::string_view>& lines);

}  // namespace nodrel::codeintel::parsers
