// codeintel/parsers/used_names.h: the type and function names a file of a C-like language
// (Swift, Kotlin) uses, read from its words outside comments and string literals.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codeintel/parsed_file.h"

namespace nodrel::codeintel::parsers {

struct NameUseRules {
  // Lowercase words of the language that are never a name, even before "(".
  std::span<const std::string_view> keywords;
  // Kotlin: 'c' is a character literal, "::name" refers to a function, and "x.name(" may
  // call a top-level extension function as well as a member.
  bool characterLiterals = false;
  bool functionReferences = false;
  bool memberCalls = false;
};

// The names a file uses, each once, in the order first met: every word that starts with an
// uppercase letter (a type, an attribute, a constant), and every lowercase word called ("f(",
// "f {"). A word after "." is a member of something else (unless `memberCalls`, for a call),
// one after "@", "#" or "$" with a lowercase letter an attribute or directive; "import" and
// "package" lines name modules, not uses. Names the file declares itself (its types, not the
// types it extends, and its functions) are left out.
std::vector<std::string> usedNames(std::span<const std::string_view> lines,
                                   const NameUseRules& rules, const ParsedFile& declared);

// The names of the declarations of `declared` that stand at the file's top level, outside every
// brace (braces in comments and string literals not counted), and that are not private: the
// names other files of its module or package, or its importers, may use. Each once, in the
// order of `declared`'s lists; extensions declare no name.
std::vector<std::string> sharedNames(std::span<const std::string_view> lines,
                                     const NameUseRules& rules, const ParsedFile& declared);

}  // namespace nodrel::codeintel::parsers
