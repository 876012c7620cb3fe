#include "codeintel/parsers/kotlin.h"

#include <array>

#include "codeintel/line_text.h"
#include "codeintel/parsers/line_matching.h"
#include "codeintel/parsers/used_names.h"

namespace nodrel::codeintel {
namespace {

using parsers::BlockRule;
using parsers::LinePattern;

struct KotlinPatterns {
  // A wildcard import keeps its ".*": it names every declaration of the package.
  LinePattern import{R"re(^\s*import\s+(\w+(?:\.\w+)*(?:\.\*)?)(?:\s+as\s+\w+)?)re", 0, {"import"}};
  LinePattern package{R"re(^\s*package\s+(\w+(?:\.\w+)*))re", 0, {"package"}};
  // Annotations may share the line ("@JvmInline value class"); "enum", "annotation" and "fun"
  // are modifiers of the class or interface that follows.
  LinePattern type{
      R"re(^\s*(?:@[\w.:]+(?:\([^)]*\))?\s+)*(?:(?:public|internal|private|protected|abstract|open|sealed|data|inner|companion|inline|value|enum|annotation|expect|actual|external|final|fun)\s+)*(class|interface|object|typealias)\s+(\w+)(?:<[^>]*>)?(?:\s*\([^)]*\))?(?:\s*:\s*([^\{=]+))?)re",
      0,
      {"class", "interface", "object", "typealias"}};
  // Annotations may share the line; an extension function names its receiver before the name
  // ("fun <T> List<T>.second("), and the receiver's last dot ends it; a back-quoted name is
  // kept without its quotes.
  LinePattern function{
      R"re(^\s*(?:@[\w.]+(?:\([^)]*\))?\s+)*(?:(?:public|internal|private|protected|override|suspend|inline|tailrec|operator|infix|open|abstract|final|external|actual|expect)\s+)*fun\s+(?:<.*?>\s*)?(?:[\w.<>?, *]+\.)?`?((?<=`)[^`]+(?=`)|\w+)`?\s*\()re",
      0,
      {"fun"}};
};

// Words that read like a call ("if (", "init {") but name nothing a file could declare.
constexpr std::array<std::string_view, 34> kKeywords = {
    "if",        "else",      "when",   "while",     "for",         "do",  "try",
    "catch",     "finally",   "return", "throw",     "fun",         "val", "var",
    "class",     "interface", "object", "init",      "constructor", "get", "set",
    "this",      "super",     "in",     "is",        "as",          "by",  "where",
    "typealias", "package",   "import", "companion", "field",       "it"};

}  // namespace

ParsedFile parseKotlinSource(std::string_view content) {
  thread_local const KotlinPatterns patterns;
  parsers::SourceText text(content);
  ParsedFile out;
  out.imports = parsers::firstGroups(patterns.import.matches(text.lines()));
  for (const auto line : text.lines()) {
    if (auto m = patterns.package.firstMatch(line); m && m->group(1)) {
      out.packageName = *m->group(1);
      break;
    }
  }

  for (const auto& m : patterns.type.matches(text.lines())) {
    const auto& word = m.group(1);
    const auto& name = m.group(2);
    if (!word || !name) continue;
    const SymbolKind kind =
        word->find("interface") != std::string::npos ? SymbolKind::Protocol : SymbolKind::Class;
    out.typeDeclarations.push_back(
        {*name, kind, m.line, text.braceBlockEnd(m.line), parsers::signatureOf(m)});
    if (const auto& list = m.group(3)) {
      for (const auto& piece : parsers::splitSupertypes(*list)) {
        // A superclass is named with its constructor call: "Base(x)" conforms to "Base".
        const std::string_view head = std::string_view(piece).substr(0, piece.find('('));
        out.conformances.push_back({*name, std::string(trimHorizontalWhitespace(head))});
      }
    }
  }

  parsers::appendFunctions(patterns.function.matches(text.lines()), BlockRule::Braces, text, out);
  const parsers::NameUseRules rules{.keywords = kKeywords,
                                    .characterLiterals = true,
                                    .functionReferences = true,
                                    .memberCalls = true};
  out.usedNames = parsers::usedNames(text.lines(), rules, out);
  out.sharedNames = parsers::sharedNames(text.lines(), rules, out);
  return out;
}

}  // namespace nodrel::codeintel
