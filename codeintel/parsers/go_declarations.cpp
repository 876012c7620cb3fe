#include "codeintel/parsers/go_declarations.h"

#include <array>
#include <cstdint>
#include <string>

#include "codeintel/line_text.h"

namespace nodrel::codeintel::parsers {
namespace {

bool isIdentifierStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

bool isIdentifierByte(unsigned char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }

// What a byte means to the bracket count: most bytes mean nothing, and are passed over by one
// table lookup each.
enum ByteClass : unsigned char { kPlain, kOpening, kClosing, kSlash, kQuote, kBackQuote };

constexpr std::array<unsigned char, 256> kByteClasses = [] {
  std::array<unsigned char, 256> classes{};
  for (unsigned char c : {'(', '[', '{'}) classes[c] = kOpening;
  for (unsigned char c : {')', ']', '}'}) classes[c] = kClosing;
  classes['/'] = kSlash;
  classes['"'] = kQuote;
  classes['\''] = kQuote;
  classes['`'] = kBackQuote;
  return classes;
}();

// Bracket depth through the file, carried from line to line with the comment or raw string a
// line ends inside of.
class BracketDepth {
 public:
  // Whether the line starts inside a block comment or a raw string.
  bool insideText() const { return inBlockComment_ || inRawString_; }
  int depth() const { return depth_; }

  void pass(std::string_view line) {
    std::size_t i = 0;
    const std::size_t size = line.size();
    if (inBlockComment_) {
      const auto end = line.find("*/");
      if (end == std::string_view::npos) return;
      inBlockComment_ = false;
      i = end + 2;
    } else if (inRawString_) {
      const auto end = line.find('`');
      if (end == std::string_view::npos) return;
      inRawString_ = false;
      i = end + 1;
    }
    int depth = depth_;
    while (i < size) {
      const char c = line[i];
      switch (kByteClasses[static_cast<unsigned char>(c)]) {
        case kPlain:
          ++i;
          break;
        case kOpening:
          ++depth;
          ++i;
          break;
        case kClosing:
          --depth;
          ++i;
          break;
        case kSlash:
          if (i + 1 < size && line[i + 1] == '/') {
            i = size;
          } else if (i + 1 < size && line[i + 1] == '*') {
            const auto end = line.find("*/", i + 2);
            if (end == std::string_view::npos) {
              inBlockComment_ = true;
              i = size;
            } else {
              i = end + 2;
            }
          } else {
            ++i;
          }
          break;
        case kQuote:
          ++i;
          while (i < size && line[i] != c) i += line[i] == '\\' ? 2 : 1;
          ++i;
          break;
        case kBackQuote: {
          const auto end = line.find('`', i + 1);
          if (end == std::string_view::npos) {
            inRawString_ = true;
            i = size;
          } else {
            i = end + 1;
          }
          break;
        }
      }
    }
    depth_ = depth;
  }

 private:
  int depth_ = 0;
  bool inBlockComment_ = false;
  bool inRawString_ = false;
};

std::string_view identifierAt(std::string_view text) {
  if (text.empty() || !isIdentifierStart(static_cast<unsigned char>(text.front()))) return {};
  std::size_t end = 1;
  while (end < text.size() && isIdentifierByte(static_cast<unsigned char>(text[end]))) ++end;
  return text.substr(0, end);
}

std::string_view withoutSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// The names a variable or constant declaration line begins with: "a, b int = …" gives a and b.
std::vector<std::string_view> declaredNames(std::string_view line) {
  std::vector<std::string_view> names;
  while (true) {
    const auto name = identifierAt(line);
    if (name.empty()) break;
    names.push_back(name);
    line = withoutSpace(line.substr(name.size()));
    if (line.empty() || line.front() != ',') break;
    line = withoutSpace(line.substr(1));
  }
  return names;
}

enum class Keyword { None, Var, Const, Type };

// The keyword a package-level line begins with, and the rest of the line after it.
Keyword keywordOf(std::string_view line, std::string_view& rest) {
  const auto word = identifierAt(line);
  Keyword keyword = Keyword::None;
  if (word == "var") keyword = Keyword::Var;
  if (word == "const") keyword = Keyword::Const;
  if (word == "type") keyword = Keyword::Type;
  if (keyword == Keyword::None) return keyword;
  rest = line.substr(word.size());
  if (!rest.empty() && rest.front() != ' ' && rest.front() != '\t' && rest.front() != '(') {
    return Keyword::None;
  }
  rest = withoutSpace(rest);
  return keyword;
}

// A grouped type's kind from what follows its name (and type parameters).
SymbolKind groupedTypeKind(std::string_view afterName) {
  auto rest = withoutSpace(afterName);
  if (!rest.empty() && rest.front() == '[') {
    // Type parameters, or an array or slice type: the kind word follows the closing bracket.
    int depth = 0;
    std::size_t i = 0;
    for (; i < rest.size(); ++i) {
      if (rest[i] == '[') ++depth;
      if (rest[i] == ']' && --depth == 0) break;
    }
    rest = withoutSpace(rest.substr(i < rest.size() ? i + 1 : rest.size()));
  }
  if (!rest.empty() && rest.front() == '=') rest = withoutSpace(rest.substr(1));
  return identifierAt(rest) == "interface" ? SymbolKind::Protocol : SymbolKind::Struct;
}

}  // namespace

GoPackageLevelNames goPackageLevelNames(const std::vector<std::string_view>& lines) {
  GoPackageLevelNames found;
  BracketDepth brackets;
  Keyword group = Keyword::None;
  // The grouped type whose last line is not yet known.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t open = kNone;
  auto addValues = [&](std::string_view declaration) {
    for (auto name : declaredNames(declaration)) {
      if (name != "_") found.values.push_back(name);
    }
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto number = static_cast<std::int64_t>(i) + 1;
    const int depth = brackets.depth();
    const bool readable = !brackets.insideText();
    if (readable && depth <= 1) {
      const auto trimmed = trimHorizontalWhitespace(lines[i]);
      if (depth == 0) {
        group = Keyword::None;
        std::string_view rest;
        const auto keyword = keywordOf(trimmed, rest);
        if (keyword != Keyword::None) {
          if (!rest.empty() && rest.front() == '(') {
            group = keyword;
          } else if (keyword != Keyword::Type) {
            // A lone type is read by the type pattern.
            addValues(rest);
          }
        }
      } else if (group == Keyword::Type) {
        const auto name = identifierAt(trimmed);
        if (!name.empty() && name != "_") {
          open = found.types.size();
          found.types.push_back({std::string(name), groupedTypeKind(trimmed.substr(name.size())),
                                 number, number, "type " + std::string(trimmed)});
        }
      } else if (group != Keyword::None) {
        addValues(trimmed);
      }
    }
    brackets.pass(lines[i]);
    if (open != kNone && brackets.depth() <= 1 && !brackets.insideText()) {
      found.types[open].lineEnd = number;
      open = kNone;
    }
  }
  return found;
}

}  // namespace nodrel::codeintel::parsers
