/*
 * Builds the language table once and answers lookups into it by extension, by path or by exact
 * name. Each lookup walks the table in its fixed order and returns a pointer into it, or nullptr;
 * the first language that matches wins. An extension is compared against each language's
 * `extensions` first, then its `alsoRecognised`, without regard to case.
 */
#include "codeintel/languages.h"

#include "codeintel/imports/go.h"
#include "codeintel/imports/kotlin.h"
#include "codeintel/imports/python.h"
#include "codeintel/imports/rust.h"
#include "codeintel/imports/script.h"
#include "codeintel/imports/swift.h"
#include "codeintel/parsers/go.h"
#include "codeintel/parsers/kotlin.h"
#include "codeintel/parsers/markup.h"
#include "codeintel/parsers/python.h"
#include "codeintel/parsers/rust.h"
#include "codeintel/parsers/swift.h"
#include "codeintel/parsers/typescript.h"

namespace nodrel::codeintel {
namespace {

// Only ASCII A to Z in `text` is folded, so `lower` must already be lower case: "TSX" matches
// "tsx", but "tsx" never matches "TSX".
bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

const std::vector<Language>& languages() {
  // Built once, on the first call, and never changed, so the pointers the lookups return stay
  // valid for the rest of the program.
  static const std::vector<Language> table = [] {
    std::vector<Language> all;
    all.push_back(
        {"swift", {"swift"}, {}, parseSwiftSource, nullptr, imports::makeSwiftImportRule});
    // TypeScript and JavaScript share one parser and one import rule and differ only in name and
    // extensions.
    all.push_back({"typescript",
                   {"ts", "tsx"},
                   {},
                   parseTypeScriptSource,
                   nullptr,
                   imports::makeScriptImportRule});
    all.push_back({"javascript",
                   {"js", "jsx"},
                   {},
                   parseTypeScriptSource,
                   nullptr,
                   imports::makeScriptImportRule});
    all.push_back(
        {"kotlin", {"kt"}, {"kts"}, parseKotlinSource, nullptr, imports::makeKotlinImportRule});
    all.push_back(
        {"python", {"py"}, {}, parsePythonSource, nullptr, imports::makePythonImportRule});
    // Go is the only language here with a scope function and with `linksUsedNames` set.
    all.push_back(
        {"go", {"go"}, {}, parseGoSource, imports::goScopeOf, imports::makeGoImportRule, true});
    all.push_back({"rust", {"rs"}, {}, parseRustSource, nullptr, imports::makeRustImportRule});
    all.push_back(
        {"html", {"html"}, {"htm"}, parseHtmlSource, nullptr, imports::makeMarkupImportRule});
    all.push_back({"css", {"css"}, {}, parseCssSource, nullptr, imports::makeMarkupImportRule});
    return all;
  }();
  return table;
}

// An empty or unknown extension matches nothing and gives nullptr.
const Language* languageOfExtension(std::string_view extension) {
  for (const auto& language : languages()) {
    for (auto known : language.extensions) {
      if (equalsIgnoringCase(extension, known)) return &language;
    }
    for (auto known : language.alsoRecognised) {
      if (equalsIgnoringCase(extension, known)) return &language;
    }
  }
  return nullptr;
}

const Language* languageOfPath(std::string_view path) {
  return languageOfExtension(imports::extensionOf(path));
}

// Case-sensitive: "Go" finds nothing, "go" finds Go.
const Language* languageNamed(std::string_view name) {
  for (const auto& language : languages()) {
    if (language.name == name) return &language;
  }
  return nullptr;
}

}  // namespace nodrel::codeintel
