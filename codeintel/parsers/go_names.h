// codeintel/parsers/go_names.h: the names a Go file uses that another file may declare, read
// from its tokens: bare identifiers, and `pkg.Name` for each imported package.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace nodrel::codeintel::parsers {

struct GoImport {
  std::string name;  // as written before the path: an alias, ".", "_", or empty
  std::string path;
};

// Sorted, without repeats: each bare identifier the file does not declare itself (`declared`),
// keyword and predeclared names left out; "<import path>.<Name>" for each exported name selected
// from an imported package (by its alias, or by the last element of its path); for a dot import,
// "<import path>.<Name>" for each exported bare identifier as well. Comments, strings and names
// selected from anything else are passed over.
std::vector<std::string> goUsedNames(std::string_view content, const std::vector<GoImport>& imports,
                                     const std::unordered_set<std::string_view>& declared);

}  // namespace nodrel::codeintel::parsers
