#include "codeintel/parsers/go_declarations.h"

#include <cstdint>
#include <string>

#include "codeintel/line_text.h"

namespace nodrel::codeintel::parsers {
namespace {

bool isIdentifierStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

bool isIdentifierByte(unsigned char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }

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
    while (i < size) {
      if (inBlockComment_) {
        const auto end = line.find("*/", i);
        if (end == std::string_view::npos) return;
        inBlockComment_ = false;
        i = end + 2;
        continue;
      }
      if (inRawString_) {
        const auto end = line.find('`', i);
        if (end == std::string_view::npos) return;
        inRawString_ = false;
        i = end + 1;
        continue;
      }
      const char c = line[i];
      if (c == '/' && i + 1 < size && line[i + 1] == '/') return;
      if (c == '/' && i + 1 < size && line[i + 1] == '*') {
        inBlockComment_ = true;
        i += 2;
      } else if (c == '`') {
        inRawString_ = true;
        ++i;
      } else if (c == '"' || c == '\'') {
        ++i;
        while (i < size && line[i] != c) i += line[i] == '\\' ? 2 : 1;
        ++i;
      } else {
        if (c == '(' || c == '[' || c == '{') ++depth_;
        if (c == ')' || c == ']' || c == '}') --depth_;
        ++i;
      }
    }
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

// The names a variable or constant specification begins with: "a, b int = …" gives a and b.
std::vector<std::string_view> specificationNames(std::string_view spec) {
  std::vector<std::string_view> names;
  while (true) {
    const auto name = identifierAt(spec);
    if (name.empty()) break;
    names.push_back(name);
    spec = withoutSpace(spec.substr(name.size()));
    if (spec.empty() || spec.front() != ',') break;
    spec = withoutSpace(spec.substr(1));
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

std::string_view keywordText(Keyword keyword) {
  switch (keyword) {
    case Keyword::Var:
      return "var";
    case Keyword::Const:
      return "const";
    case Keyword::Type:
      return "type";
    case Keyword::None:
      break;
  }
  return {};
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

std::vector<ParsedFile::TypeDeclaration> goPackageLevelDeclarations(
    const std::vector<std::string_view>& lines) {
  std::vector<ParsedFile::TypeDeclaration> found;
  BracketDepth brackets;
  Keyword group = Keyword::None;
  // The declarations whose last line is not yet known, and the depth at which they began.
  std::size_t open = 0;
  int openDepth = 0;
  auto declare = [&](std::string_view name, SymbolKind kind, std::int64_t line,
                     std::string signature) {
    if (name == "_") return;
    found.push_back({std::string(name), kind, line, line, std::move(signature)});
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto number = static_cast<std::int64_t>(i) + 1;
    const int depth = brackets.depth();
    const bool readable = !brackets.insideText();
    const auto trimmed = trimHorizontalWhitespace(lines[i]);
    if (readable && depth == 0) {
      group = Keyword::None;
      std::string_view rest;
      const auto keyword = keywordOf(trimmed, rest);
      if (keyword != Keyword::None) {
        open = found.size();
        openDepth = 0;
        if (!rest.empty() && rest.front() == '(') {
          group = keyword;
        } else if (keyword != Keyword::Type) {
          // A lone type is read by the type pattern.
          for (auto name : specificationNames(rest)) {
            declare(name, SymbolKind::Property, number, std::string(trimmed));
          }
        }
      }
    } else if (readable && depth == 1 && group != Keyword::None) {
      open = found.size();
      openDepth = 1;
      std::string signature(keywordText(group));
      signature += ' ';
      signature += trimmed;
      if (group == Keyword::Type) {
        const auto name = identifierAt(trimmed);
        if (!name.empty()) {
          declare(name, groupedTypeKind(trimmed.substr(name.size())), number, signature);
        }
      } else {
        for (auto name : specificationNames(trimmed)) {
          declare(name, SymbolKind::Property, number, signature);
        }
      }
    }
    brackets.pass(lines[i]);
    if (brackets.depth() <= openDepth && !brackets.insideText()) {
      for (; open < found.size(); ++open) found[open].lineEnd = number;
    }
  }
  return found;
}

}  // namespace nodrel::codeintel::parsers
