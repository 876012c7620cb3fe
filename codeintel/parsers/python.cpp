#include "codeintel/parsers/python.h"

#include "codeintel/imports/import_rule.h"
#include "codeintel/parsers/line_matching.h"

namespace nodrel::codeintel {
namespace {

using parsers::BlockRule;
using parsers::LinePattern;

struct PythonPatterns {
  LinePattern import{R"re(^\s*import\s+([\w.]+))re", 0, {"import"}};
  LinePattern fromImport{R"re(^\s*from\s+([\w.]+)\s+import\s+(.*))re", 0, {"from"}};
  LinePattern type{R"re(^\s*class\s+(\w+)(?:\(([^)]*)\))?\s*:)re", 0, {"class"}};
  LinePattern function{
      R"re(^\s*(?:async\s+)?def\s+(\w+)\s*\(([^)]*)\)\s*(?:->[^:]+)?:)re", 0, {"def"}};
};

// The names a "from … import" brings in, read from the rest of its line and, while a
// parenthesis or a trailing backslash leaves it open, from the lines after: "a, b as c" gives
// a and b; "*" gives nothing.
std::vector<std::string> importedNames(const std::vector<std::string_view>& lines,
                                       std::size_t first, std::string_view rest) {
  std::string text(rest);
  constexpr std::size_t kMostLines = 200;
  auto cutComment = [](std::string_view line) { return line.substr(0, line.find('#')); };
  text = std::string(cutComment(text));
  const bool parenthesised = text.find('(') != std::string::npos;
  auto open = [&] {
    if (parenthesised) return text.find(')') == std::string::npos;
    auto end = text.find_last_not_of(" \t\r");
    return end != std::string::npos && text[end] == '\\';
  };
  for (std::size_t i = first + 1; open() && i < lines.size() && i <= first + kMostLines; ++i) {
    if (!parenthesised) text.erase(text.find_last_of('\\'));
    text += ' ';
    text += cutComment(lines[i]);
  }
  if (auto close = text.find(')'); close != std::string::npos) text.erase(close);
  std::vector<std::string> names;
  for (auto piece : imports::split(text, ",")) {
    std::string name;
    for (char c : piece) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '(' || c == '\\') {
        if (!name.empty()) break;  // "b as c": the name is the first word
        continue;
      }
      name += c;
    }
    if (imports::isIdentifier(name)) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

ParsedFile parsePythonSource(std::string_view content) {
  thread_local const PythonPatterns patterns;
  parsers::SourceText text(content);
  ParsedFile out;

  auto imports = parsers::firstGroups(patterns.import.matches(text.lines()));
  // "from X import a, b" is recorded as "X.{a,b}": a name may be a module of package X, which
  // the import then names instead of X itself.
  for (const auto& m : patterns.fromImport.matches(text.lines())) {
    const auto& module = m.group(1);
    if (!module) continue;
    const auto names =
        importedNames(text.lines(), static_cast<std::size_t>(m.line - 1), m.group(2).value_or(""));
    if (names.empty()) {
      imports.push_back(*module);
      continue;
    }
    std::string spelled = *module;
    if (spelled.back() != '.') spelled += '.';
    spelled += '{';
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) spelled += ',';
      spelled += names[i];
    }
    spelled += '}';
    imports.push_back(std::move(spelled));
  }
  out.imports = parsers::withoutRepeats(imports);

  for (const auto& m : patterns.type.matches(text.lines())) {
    const auto& name = m.group(1);
    if (!name) continue;
    out.typeDeclarations.push_back(
        {*name, SymbolKind::Class, m.line, text.pythonBlockEnd(m.line), parsers::signatureOf(m)});
    if (const auto& bases = m.group(2)) {
      for (auto& piece : parsers::splitSupertypes(*bases)) {
        if (piece != "object") out.conformances.push_back({*name, std::move(piece)});
      }
    }
  }

  parsers::appendFunctions(patterns.function.matches(text.lines()), BlockRule::Indentation, text,
                           out);
  return out;
}

}  // namespace nodrel::codeintel
