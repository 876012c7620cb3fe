/*
 * Checks parseSourceFile, which takes source text and a language name and returns a ParsedFile of
 * imports, type declarations, functions and conformances. Each test feeds in text, either a
 * fixture or generated bytes, and compares fields of the result. expectValidText is the shared
 * check that every extracted string is valid UTF-8 and every line range runs forward. The hostile
 * cases cover bad encodings, byte order marks, CR-LF line ends, NUL bytes, lines of several
 * megabytes and tens of thousands of blocks that never close.
 */
#include "codeintel/source_parser.h"

#include <gtest/gtest.h>

#include "platform/text.h"
#include "tests/codeintel/fixture_text.h"

namespace nodrel::codeintel {
namespace {

// The nine language names the stress tests loop over; each must parse without producing invalid
// text.
const char* const kLanguages[] = {"swift", "typescript", "javascript", "kotlin", "python",
                                  "go",    "rust",       "html",       "css"};

// Shared check for any parse result: every extracted string must be valid UTF-8, and every range
// must have lineStart at or before lineEnd. An absent signature is checked as the empty string, so
// it passes.
void expectValidText(const ParsedFile& parsed) {
  for (const auto& s : parsed.imports) EXPECT_TRUE(platform::isValidUtf8(s)) << s;
  for (const auto& d : parsed.typeDeclarations) {
    EXPECT_TRUE(platform::isValidUtf8(d.name));
    EXPECT_TRUE(platform::isValidUtf8(d.signature.value_or("")));
    EXPECT_LE(d.lineStart, d.lineEnd);
  }
  for (const auto& f : parsed.functions) {
    EXPECT_TRUE(platform::isValidUtf8(f.signature));
    EXPECT_LE(f.lineStart, f.lineEnd);
  }
  for (const auto& c : parsed.conformances) {
    EXPECT_TRUE(platform::isValidUtf8(c.typeName) && platform::isValidUtf8(c.protocolName));
  }
}

TEST(SourceParser, DispatchesOnTheExactLanguageName) {
  const std::string swift = "import Foundation\nclass A {}\n";
  EXPECT_EQ(parseSourceFile(swift, "swift").imports, std::vector<std::string>{"Foundation"});
  // The language name is matched exactly: a capitalised name, like an unknown one, gives an empty
  // ParsedFile rather than the Swift parse.
  EXPECT_EQ(parseSourceFile(swift, "Swift"), ParsedFile{});
  EXPECT_EQ(parseSourceFile(swift, "unknown"), ParsedFile{});
  EXPECT_EQ(parseSourceFile("function f() {}", "javascript").functions.size(), 1u);
  EXPECT_EQ(parseSourceFile("<script src='a.js'>", "html").imports,
            std::vector<std::string>{"a.js"});
  EXPECT_EQ(parseSourceFile("@import 'a.css';", "css").imports, std::vector<std::string>{"a.css"});
  // Empty input gives an empty result even for a known language.
  EXPECT_EQ(parseSourceFile("", "go"), ParsedFile{});
}

TEST(SourceParser, InvalidUtf8IsReadAsReplacementCharacters) {
  const auto parsed =
      parseSourceFile(testing::codeintelFixture("hostile/invalid_utf8.swift"), "swift");
  expectValidText(parsed);
  EXPECT_EQ(parsed.imports, (std::vector<std::string>{"Foundation", "Mo"}));
  ASSERT_EQ(parsed.typeDeclarations.size(), 1u);
  EXPECT_EQ(parsed.typeDeclarations[0].name, "Caf");
  EXPECT_EQ(parsed.typeDeclarations[0].lineEnd, 5);
  EXPECT_TRUE(parsed.functions.empty());
}

TEST(SourceParser, ByteOrderMarkAndCrLfLineEnds) {
  const auto parsed = parseSourceFile(testing::codeintelFixture("hostile/bom_crlf.py"), "python");
  EXPECT_EQ(parsed.imports, (std::vector<std::string>{"os", "typing.{List}"}));
  EXPECT_EQ(parsed.typeDeclarations, (std::vector<ParsedFile::TypeDeclaration>{
                                         {"A", SymbolKind::Class, 4, 12, "class A(Base):"}}));
  // Blank CR-LF lines inside a body are blank: they neither end the block nor keep a "\r".
  EXPECT_EQ(parsed.functions, (std::vector<ParsedFile::FunctionDecl>{
                                  {"f", 5, 9, "def f(self):"}, {"g", 10, 12, "def g(self):"}}));
}

TEST(SourceParser, NulBytesAreOrdinaryCharacters) {
  const auto parsed = parseSourceFile(testing::codeintelFixture("hostile/nul_bytes.go"), "go");
  // The length 5 is given so that the string keeps its NUL and the x after it; built from the
  // literal alone, it would stop at the NUL.
  EXPECT_EQ(parsed.imports, std::vector<std::string>{std::string("fmt\0x", 5)});
  EXPECT_TRUE(parsed.typeDeclarations.empty());
  EXPECT_EQ(parsed.functions,
            (std::vector<ParsedFile::FunctionDecl>{{"main", 7, 9, "func main("}}));
}

TEST(SourceParser, EveryLanguageSurvivesHostileBytes) {
  std::string bytes;
  // Builds 4096 generated bytes, each masked to one byte, then appends a class and a function that
  // never close, so each parser meets both junk and the start of a declaration.
  for (int i = 0; i < 4096; ++i) bytes += static_cast<char>((i * 37 + i / 7) & 0xFF);
  bytes += "\nclass A {\n func f() {\n";
  for (const char* language : kLanguages) {
    SCOPED_TRACE(language);
    expectValidText(parseSourceFile(bytes, language));
  }
}

// Minified code: one line of several megabytes.
TEST(SourceParser, OneLineOfSeveralMegabytes) {
  std::string line = "import x from 'lib';";
  // Grows a single line past 4 MiB with no line break by repeating the same snippet.
  while (line.size() < 4 * 1024 * 1024) {
    line += "var a=require('m'),b={c:function(d){return d}};class K extends B{f(){}}";
  }
  for (const char* language : kLanguages) {
    SCOPED_TRACE(language);
    const auto parsed = parseSourceFile(line, language);
    expectValidText(parsed);
    if (std::string(language) == "typescript") {
      // Only the TypeScript result is pinned: although require('m') repeats thousands of times, m
      // appears once among the imports.
      EXPECT_EQ(parsed.imports, (std::vector<std::string>{"lib", "m"}));
    }
  }
}

// Tens of thousands of declarations whose blocks never close: each block-end question must
// not rescan the rest of the file.
TEST(SourceParser, ManyUnterminatedDeclarations) {
  std::string swift, python;
  for (int i = 0; i < 40000; ++i) {
    swift += "func f" + std::to_string(i) + "() {\n";
    // The indent cycles through 0 to 7 spaces, so every eighth def returns to width 0.
    python += std::string(static_cast<std::size_t>(i % 8), ' ') + "def f(x):\n";
  }
  const auto parsedSwift = parseSourceFile(swift, "swift");
  ASSERT_EQ(parsedSwift.functions.size(), 40000u);
  // An unclosed Swift block ends on its own declaration line, at 40000 for the last function as at
  // 1 for the first.
  EXPECT_EQ(parsedSwift.functions.back().lineEnd, 40000);
  EXPECT_EQ(parsedSwift.functions.front().lineEnd, 1);
  const auto parsedPython = parseSourceFile(python, "python");
  ASSERT_EQ(parsedPython.functions.size(), 40000u);
  EXPECT_EQ(parsedPython.functions[7].lineEnd, 8);  // width 7 ends before the width-0 line 9
}

}  // namespace
}  // namespace nodrel::codeintel
