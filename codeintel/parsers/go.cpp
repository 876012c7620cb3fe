#include "codeintel/parsers/go.h"

#include <algorithm>
#include <unordered_set>

#include "codeintel/line_text.h"
#include "codeintel/parsers/go_declarations.h"
#include "codeintel/parsers/go_names.h"
#include "codeintel/parsers/line_matching.h"

namespace nodrel::codeintel {
namespace {

using parsers::BlockRule;
using parsers::LinePattern;

struct GoPatterns {
  // A path may follow a name it is imported under: an alias, "." or "_".
  LinePattern importLine{R"re(^\s*import\s+(?:[\w.]+\s+)?"([^"]+)")re", 0, {"import"}};
  LinePattern importInBlock{R"re(^\s*(?:[\w.]+\s+)?"([^"]+)")re", 0, {"\""}};
  // A generic type's parameters follow its name, and a generic function's come before its
  // parameters; an alias, an array and a pointer type are types as well.
  LinePattern type{
      R"re(^\s*type\s+(\w+)(?:\[[^\]]*\])?\s+(?:=\s*)?(struct|interface|func|map|chan|\[\]|\[|\*|\w+))re",
      0,
      {"type"}};
  LinePattern function{R"re(^\s*func\s+(?:\([^)]+\)\s+)?(\w+)\s*[(\[])re", 0, {"func"}};
};

}  // namespace

ParsedFile parseGoSource(std::string_view content) {
  thread_local const GoPatterns patterns;
  parsers::SourceText text(content);
  ParsedFile out;

  // Imports are either one per line or grouped in an "import ( … )" block, one path a line.
  std::vector<parsers::LineMatch> importMatches;
  bool inBlock = false;
  const auto& lines = text.lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto trimmed = trimHorizontalWhitespace(lines[i]);
    const auto number = static_cast<std::int64_t>(i) + 1;
    if (trimmed.starts_with("import (") && trimmed.find(')') == std::string_view::npos) {
      inBlock = true;
    } else if (inBlock) {
      if (trimmed == ")") {
        inBlock = false;
      } else {
        patterns.importInBlock.appendMatches(lines[i], number, importMatches);
      }
    } else {
      patterns.importLine.appendMatches(lines[i], number, importMatches);
    }
  }
  out.imports = parsers::firstGroups(importMatches);
  std::vector<parsers::GoImport> imports;
  for (const auto& m : importMatches) {
    const auto& path = m.group(1);
    if (!path) continue;
    // What precedes the path is the name the package is imported under, if any.
    auto before = trimHorizontalWhitespace(std::string_view(m.text).substr(0, m.text.find('"')));
    if (before.starts_with("import")) before = trimHorizontalWhitespace(before.substr(6));
    imports.push_back({std::string(before), *path});
  }

  for (const auto& m : patterns.type.matches(text.lines())) {
    const auto& name = m.group(1);
    const auto& word = m.group(2);
    if (!word || !name) continue;
    const SymbolKind kind = *word == "interface" ? SymbolKind::Protocol : SymbolKind::Struct;
    out.typeDeclarations.push_back(
        {*name, kind, m.line, text.braceBlockEnd(m.line), parsers::signatureOf(m)});
  }

  // Grouped types after the types of one line each. Variables and constants are only names
  // other files of the package, or importers, may use: a generated file declares thousands of
  // constants, which as symbols would cost a row each.
  auto packageLevel = parsers::goPackageLevelNames(text.lines());
  for (auto& type : packageLevel.types) out.typeDeclarations.push_back(std::move(type));
  auto& values = packageLevel.values;
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());

  parsers::appendFunctions(patterns.function.matches(text.lines()), BlockRule::Braces, text, out);

  std::unordered_set<std::string_view> declared;
  for (const auto& type : out.typeDeclarations) declared.insert(type.name);
  for (const auto& function : out.functions) declared.insert(function.name);
  declared.insert(values.begin(), values.end());
  out.usedNames = parsers::goUsedNames(text.text(), imports, declared);
  out.sharedNames.assign(values.begin(), values.end());
  return out;
}

}  // namespace nodrel::codeintel
