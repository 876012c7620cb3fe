/*
 * Collects the names a Go file uses that another file may declare. goUsedNames passes once over
 * the content, skipping space, comments, strings, runes and number literals, and weighs each
 * identifier in turn. It drops selector members, the package clause's name, reserved words and the
 * file's own declarations. A use of an import's local name becomes "path.Member" for an exported
 * member. Other names are kept bare, and for dot imports also qualified. The bare names stay views
 * into the content until the end, when both sets are merged into one sorted list.
 */
#include "codeintel/parsers/go_names.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace nodrel::codeintel::parsers {
namespace {

bool isIdentifierStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

bool isIdentifierByte(unsigned char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }

// Go's keywords and predeclared identifiers: never a name another file declares for this one.
const std::unordered_set<std::string_view>& goReservedNames() {
  static const std::unordered_set<std::string_view> names = {
      "break",      "case",        "chan",       "const",   "continue", "default", "defer",
      "else",       "fallthrough", "for",        "func",    "go",       "goto",    "if",
      "import",     "interface",   "map",        "package", "range",    "return",  "select",
      "struct",     "switch",      "type",       "var",     "any",      "bool",    "byte",
      "comparable", "complex64",   "complex128", "error",   "float32",  "float64", "int",
      "int8",       "int16",       "int32",      "int64",   "rune",     "string",  "uint",
      "uint8",      "uint16",      "uint32",     "uint64",  "uintptr",  "true",    "false",
      "iota",       "nil",         "append",     "cap",     "clear",    "close",   "complex",
      "copy",       "delete",      "imag",       "len",     "make",     "max",     "min",
      "new",        "panic",       "print",      "println", "real",     "recover", "_"};
  return names;
}

// `name` must not be empty; each caller here passes an identifier of at least one byte. Any
// non-ASCII first byte counts as exported.
bool isExported(std::string_view name) {
  const auto c = static_cast<unsigned char>(name.front());
  return (c >= 'A' && c <= 'Z') || c >= 0x80;
}

// The name a package is imported under when the import gives none: the last element of its
// path, without a major-version element, a ".vN" suffix or a "go-" prefix, as Go code usually
// names its packages.
std::string_view defaultImportName(std::string_view path) {
  // Traced: "example.com/x/go-yaml/v3" ends in "v3", a major version, so the element before it,
  // "go-yaml", is taken and its prefix dropped, giving "yaml". "gopkg.in/yaml.v3" gives "yaml" by
  // its ".v" suffix instead.
  auto last = [](std::string_view text) {
    auto slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
  };
  auto name = last(path);
  auto isMajorVersion = [](std::string_view element) {
    return element.size() >= 2 && element[0] == 'v' &&
           std::all_of(element.begin() + 1, element.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  // A path that is only "v2" keeps "v2", since no element comes before it.
  if (isMajorVersion(name) && path.size() > name.size()) {
    name = last(path.substr(0, path.size() - name.size() - 1));
  }
  if (auto dot = name.find(".v"); dot != std::string_view::npos) name = name.substr(0, dot);
  if (name.starts_with("go-")) name.remove_prefix(3);
  if (name.ends_with("-go")) name.remove_suffix(3);
  return name;
}

}  // namespace

std::vector<std::string> goUsedNames(std::string_view content, const std::vector<GoImport>& imports,
                                     const std::unordered_set<std::string_view>& declared) {
  // When two imports share a local name, emplace keeps the first. Blank imports are left out,
  // because nothing can name them.
  std::unordered_map<std::string_view, std::string_view> importNamed;  // local name to path
  std::vector<std::string_view> dotImports;
  for (const auto& import : imports) {
    if (import.name == ".") {
      dotImports.push_back(import.path);
    } else if (import.name != "_") {
      importNamed.emplace(
          import.name.empty() ? defaultImportName(import.path) : std::string_view(import.name),
          import.path);
    }
  }
  const auto& reserved = goReservedNames();
  // Views into `content`: most identifiers repeat, and only the distinct ones are copied.
  std::unordered_set<std::string_view> bare;
  std::unordered_set<std::string> qualified;
  const std::size_t size = content.size();
  std::size_t i = 0;
  // A '.' here marks the next identifier as a selected member, such as Bar in x.Bar. That member
  // belongs to x's type or package and is never looked up on its own.
  char previous = 0;  // the last byte of the previous token, outside comments and space
  bool afterPackage = false;
  // Past the next significant byte: space, line ends and comments are passed over.
  auto skipSpace = [&](std::size_t at) {
    while (at < size) {
      const char c = content[at];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++at;
      } else if (c == '/' && at + 1 < size && content[at + 1] == '/') {
        while (at < size && content[at] != '\n') ++at;
      } else if (c == '/' && at + 1 < size && content[at + 1] == '*') {
        auto end = content.find("*/", at + 2);
        at = end == std::string_view::npos ? size : end + 2;
      } else {
        break;
      }
    }
    return at;
  };
  auto identifierAt = [&](std::size_t at) {
    std::size_t end = at;
    while (end < size && isIdentifierByte(static_cast<unsigned char>(content[end]))) ++end;
    return content.substr(at, end - at);
  };
  while (true) {
    i = skipSpace(i);
    if (i >= size) break;
    const char c = content[i];
    // A string or rune ends at its quote or at the line's end. An unclosed one therefore stops at
    // the end of its line. A backslash skips the byte it escapes.
    if (c == '"' || c == '\'') {
      ++i;
      while (i < size && content[i] != c && content[i] != '\n') i += content[i] == '\\' ? 2 : 1;
      ++i;
      previous = c;
      continue;
    }
    if (c == '`') {
      auto end = content.find('`', i + 1);
      i = end == std::string_view::npos ? size : end + 1;
      previous = c;
      continue;
    }
    // Digits, letters and dots are consumed together, so "0x1F" and "1.5e3" are never read as
    // identifiers. Setting previous to '0' keeps the next identifier from being taken as a
    // selector member.
    if (c >= '0' && c <= '9') {
      while (i < size &&
             (isIdentifierByte(static_cast<unsigned char>(content[i])) || content[i] == '.')) {
        ++i;
      }
      previous = '0';
      continue;
    }
    if (!isIdentifierStart(static_cast<unsigned char>(c))) {
      previous = c;
      ++i;
      continue;
    }
    const auto name = identifierAt(i);
    i += name.size();
    const bool selected = previous == '.';
    previous = 'a';
    // The identifier after "package" is the file's own package name, not a use.
    if (afterPackage) {
      afterPackage = false;
      continue;
    }
    if (name == "package") {
      afterPackage = true;
      continue;
    }
    if (selected || reserved.contains(name)) continue;
    // An import's local name yields a used name only when it is followed by '.' and an exported
    // member. "fmt.Println" gives "fmt.Println", while a bare "fmt" or "fmt.x" gives nothing.
    if (auto import = importNamed.find(name); import != importNamed.end()) {
      auto next = skipSpace(i);
      if (next < size && content[next] == '.') {
        auto member = skipSpace(next + 1);
        if (member < size && isIdentifierStart(static_cast<unsigned char>(content[member]))) {
          const auto selectedName = identifierAt(member);
          if (isExported(selectedName)) {
            std::string name(import->second);
            name += '.';
            name += selectedName;
            qualified.insert(std::move(name));
          }
        }
      }
      continue;
    }
    // The file's own declarations are left out. Each distinct name passes only once, so dot
    // imports qualify it once. With dot import "m/p", a use of Foo gives both "Foo" and "m/p.Foo".
    if (declared.contains(name) || !bare.insert(name).second) continue;
    if (!dotImports.empty() && isExported(name)) {
      for (auto path : dotImports) qualified.insert(std::string(path) + "." + std::string(name));
    }
  }
  // Bare names never contain a dot and qualified ones always do, so the two sets cannot overlap.
  // Sorting makes the result independent of the sets' hash order.
  std::vector<std::string> names(qualified.begin(), qualified.end());
  names.reserve(names.size() + bare.size());
  for (auto name : bare) names.emplace_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace nodrel::codeintel::parsers
