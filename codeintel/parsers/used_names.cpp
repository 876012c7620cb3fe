/*
 * Finds the names a C-like source uses and the names of its own declarations that other files may
 * use, reading words only outside comments and string literals. WordScanner walks one line at a
 * time and carries the nesting depth of block comments and any open triple-quoted string into the
 * next line. For each line it reports every word with its span and every brace. usedNames filters
 * the words by the character before and after them and by the file's own declarations. sharedNames
 * uses only the brace reports, to find declarations whose line starts at depth zero. Each function
 * builds its own scanner, so lines must be passed in order, from the file's first line.
 */
#include "codeintel/parsers/used_names.h"

#include <algorithm>
#include <unordered_set>

#include "codeintel/line_text.h"

namespace nodrel::codeintel::parsers {
namespace {

// Bytes 0x80 and above count as word bytes, so an identifier written in UTF-8 stays one word
// instead of splitting at each multibyte character.
bool isWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c >= 0x80;
}

bool isUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

// A line that names a module rather than using anything: "import a.b", "@testable import M",
// "package a.b".
bool namesModule(std::string_view line) {
  auto trimmed = trimHorizontalWhitespace(line);
  // Leading attributes such as "@testable" are dropped one at a time; an attribute with nothing
  // after it on the line does not make a module line.
  while (trimmed.starts_with("@")) {
    const auto space = trimmed.find_first_of(" \t");
    if (space == std::string_view::npos) return false;
    trimmed = trimHorizontalWhitespace(trimmed.substr(space));
  }
  for (std::string_view modifier :
       {"public ", "internal ", "package ", "private ", "fileprivate "}) {
    // The access level must be followed directly by "import", so "public import M" counts and
    // "public func" does not.
    if (trimmed.starts_with(modifier) && trimmed.substr(modifier.size()).starts_with("import ")) {
      return true;
    }
  }
  return trimmed.starts_with("import ") || trimmed.starts_with("package ");
}

// Reads one source's words, carrying block comments and multi-line strings from line to line.
class WordScanner {
 public:
  explicit WordScanner(const NameUseRules& rules) : rules_(rules) {}

  template <class OnWord, class OnBrace = void (*)(int)>
  void scanLine(
      std::string_view line, OnWord onWord, OnBrace onBrace = [](int) {}) {
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
      if (commentDepth_ > 0) {
        if (line.compare(i, 2, "*/") == 0) {
          --commentDepth_;
          i += 2;
        } else if (line.compare(i, 2, "/*") == 0) {
          ++commentDepth_;
          i += 2;
        } else {
          ++i;
        }
        continue;
      }
      if (inLongString_) {
        const auto end = line.find(R"(""")", i);
        // With no closing quotes on this line, the rest of the line belongs to the string, and the
        // flag stays set for the next line.
        if (end == std::string_view::npos) return;
        inLongString_ = false;
        i = end + 3;
        continue;
      }
      const unsigned char c = static_cast<unsigned char>(line[i]);
      // A line comment ends the scan of this line, so braces and words after "//" are never
      // reported.
      if (c == '/' && i + 1 < n && line[i + 1] == '/') return;
      if (c == '/' && i + 1 < n && line[i + 1] == '*') {
        ++commentDepth_;
        i += 2;
        continue;
      }
      if (c == '"') {
        if (line.compare(i, 3, R"(""")") == 0) {
          inLongString_ = true;
          i += 3;
          continue;
        }
        i = closingQuote(line, i + 1, '"');
        continue;
      }
      if (c == '\'' && rules_.characterLiterals) {
        i = closingQuote(line, i + 1, '\'');
        continue;
      }
      if (c == '`') {
        // A back-quoted name is a word that may also be a keyword or hold spaces.
        const auto end = line.find('`', i + 1);
        // A back quote with no partner on its line ends the scan without reporting a word.
        if (end == std::string_view::npos) return;
        onWord(line, i, end + 1, line.substr(i + 1, end - i - 1));
        i = end + 1;
        continue;
      }
      if (c == '{' || c == '}') {
        onBrace(c == '{' ? 1 : -1);
        ++i;
        continue;
      }
      if (isWordByte(c)) {
        std::size_t end = i;
        while (end < n && isWordByte(static_cast<unsigned char>(line[end]))) ++end;
        // Words starting with a digit are consumed whole but not reported, so "0x1F" yields no
        // "x1F".
        if (!(c >= '0' && c <= '9')) onWord(line, i, end, line.substr(i, end - i));
        i = end;
        continue;
      }
      ++i;
    }
  }

 private:
  // The index after the quote that closes a literal opened before `from`; a literal left open
  // ends with its line.
  static std::size_t closingQuote(std::string_view line, std::size_t from, char quote) {
    for (std::size_t i = from; i < line.size(); ++i) {
      // A backslash skips the byte after it, so an escaped quote such as \" does not close the
      // literal.
      if (line[i] == '\\') {
        ++i;
      } else if (line[i] == quote) {
        return i + 1;
      }
    }
    return line.size();
  }

  const NameUseRules& rules_;
  int commentDepth_ = 0;
  bool inLongString_ = false;
};

char previousSignificant(std::string_view line, std::size_t at) {
  while (at > 0) {
    const char c = line[--at];
    if (c != ' ' && c != '\t') return c;
  }
  // At the start of the line the result is '\0', which matches none of the callers' punctuation
  // tests.
  return '\0';
}

char nextSignificant(std::string_view line, std::size_t at) {
  for (; at < line.size(); ++at) {
    const char c = line[at];
    if (c != ' ' && c != '\t') return c;
  }
  return '\0';
}

}  // namespace

std::vector<std::string> usedNames(std::span<const std::string_view> lines,
                                   const NameUseRules& rules, const ParsedFile& declared) {
  std::unordered_set<std::string_view> own;
  for (const auto& type : declared.typeDeclarations) {
    // Extended types are left out of `own`, so a file that extends a type still records that type
    // as used.
    if (type.kind != SymbolKind::Extension) own.insert(type.name);
  }
  for (const auto& function : declared.functions) own.insert(function.name);

  std::vector<std::string> used;
  std::unordered_set<std::string> seen;
  WordScanner scanner(rules);
  for (const auto line : lines) {
    // The scanner still runs on module lines and only the words are dropped, so comment and string
    // state keeps flowing past them.
    const bool skip = namesModule(line);
    scanner.scanLine(line, [&](std::string_view text, std::size_t begin, std::size_t end,
                               std::string_view word) {
      if (skip || word.empty()) return;
      const char before = previousSignificant(text, begin);
      const unsigned char first = static_cast<unsigned char>(word.front());
      bool wanted = false;
      if (isUpper(first)) {
        // Example: in "let x = Foo.Bar()", "Foo" is kept (the character before it is '=') and
        // "Bar" is dropped (the character before it is '.').
        wanted = before != '.' && before != '#' && before != '$';
      } else if (before == ':' && rules.functionReferences && begin >= 2 &&
                 text[begin - 1] == ':' && text[begin - 2] == ':') {
        wanted = true;
      } else if ((before != '.' || rules.memberCalls) && before != '@' && before != '#' &&
                 before != '$') {
        const char after = nextSignificant(text, end);
        // A lowercase word counts only as a call: "run {" keeps "run", while "if (x)" drops "if"
        // through the keyword list, and "value" in "value + 1" is dropped.
        wanted =
            (after == '(' || after == '{') &&
            std::find(rules.keywords.begin(), rules.keywords.end(), word) == rules.keywords.end();
      }
      if (!wanted || own.contains(word)) return;
      // `seen` owns copies of the words, and `used` keeps them in the order first met.
      if (seen.emplace(word).second) used.emplace_back(word);
    });
  }
  return used;
}

std::vector<std::string> sharedNames(std::span<const std::string_view> lines,
                                     const NameUseRules& rules, const ParsedFile& declared) {
  // The depth of braces at the start of each line.
  std::vector<std::int64_t> depthAt;
  depthAt.reserve(lines.size());
  std::int64_t depth = 0;
  WordScanner scanner(rules);
  for (const auto line : lines) {
    depthAt.push_back(depth);
    // Only braces matter here. The depth is clamped at 0, so a stray "}" cannot make later
    // top-level lines look nested.
    scanner.scanLine(
        line, [](std::string_view, std::size_t, std::size_t, std::string_view) {},
        [&](int step) { depth = std::max<std::int64_t>(0, depth + step); });
  }
  auto topLevel = [&](std::int64_t line, std::string_view signature, std::string_view name) {
    // Declaration lines are 1-based; a line outside the text is never shared.
    if (line < 1 || static_cast<std::size_t>(line) > depthAt.size()) return false;
    if (depthAt[static_cast<std::size_t>(line - 1)] != 0) return false;
    // "private" and "fileprivate" before the name keep it to its own file.
    return signature.substr(0, signature.find(name)).find("private ") == std::string_view::npos;
  };
  std::vector<std::string> shared;
  // The views point into the names held by `declared`, which outlives this call.
  std::unordered_set<std::string_view> seen;
  auto add = [&](const std::string& name) {
    if (seen.insert(name).second) shared.push_back(name);
  };
  for (const auto& type : declared.typeDeclarations) {
    if (type.kind == SymbolKind::Extension) continue;
    if (topLevel(type.lineStart, type.signature.value_or(""), type.name)) add(type.name);
  }
  for (const auto& function : declared.functions) {
    if (topLevel(function.lineStart, function.signature, function.name)) add(function.name);
  }
  return shared;
}

}  // namespace nodrel::codeintel::parsers
