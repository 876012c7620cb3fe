/*
 * Exercises the Go parser by feeding source text to parseGoSource and comparing parts of the
 * parsed result. The parts checked are imports, type declarations with kind, line range and header
 * text, functions, names shared with the package, and names used from elsewhere. The sample-file
 * test fixes a whole result. The others isolate CRLF line ends, import forms, package-level
 * declarations and the rules for what counts as a used name.
 */
#include "codeintel/parsers/go.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/codeintel/fixture_text.h"

namespace nodrel::codeintel {
namespace {

using Decl = ParsedFile::TypeDeclaration;
using Fn = ParsedFile::FunctionDecl;

TEST(GoParser, ReadsTheSampleFile) {
  // The expected line numbers below refer to lines of the sample.go fixture.
  const auto parsed = parseGoSource(testing::codeintelFixture("parsers/sample.go"));
  EXPECT_EQ(parsed.imports,
            (std::vector<std::string>{"errors", "fmt", "github.com/sirupsen/logrus", "net/http"}));
  // An interface is a Protocol. Any other named type, a struct or a defined type such as `type ID
  // int`, is a Struct. The header text stops before the body.
  EXPECT_EQ(parsed.typeDeclarations,
            (std::vector<Decl>{
                {"Handler", SymbolKind::Protocol, 11, 13, "type Handler interface"},
                {"Server", SymbolKind::Struct, 15, 17, "type Server struct"},
                {"ID", SymbolKind::Struct, 19, 23, "type ID int"},
            }));
  // Go has no supertype clause, so the sample yields neither inheritances nor conformances.
  EXPECT_TRUE(parsed.conformances.empty());
  EXPECT_TRUE(parsed.inheritances.empty());
  // A function's text ends at the opening parenthesis of its parameters. A method keeps its
  // receiver, so Run's text begins "func (s *Server) Run(".
  EXPECT_EQ(parsed.functions, (std::vector<Fn>{
                                  {"NewServer", 21, 23, "func NewServer("},
                                  {"Run", 25, 31, "func (s *Server) Run("},
                              }));
}

TEST(GoParser, CrLfLineEndsReadLikeLineFeeds) {
  const std::string lf = "import (\n\t\"fmt\"\n\tio \"io\"\n)\nfunc (s *S) Run() {\n}\n";
  std::string crlf;
  // Puts '\r' before each '\n', making a CRLF copy with the same number of lines.
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const auto parsed = parseGoSource(crlf);
  // The whole parsed result must match. No '\r' may end up in a path or signature, and line
  // numbers must not shift.
  EXPECT_EQ(parsed, parseGoSource(lf));
  EXPECT_EQ(parsed.imports, (std::vector<std::string>{"fmt", "io"}));
  // The alias io is dropped; an import is always recorded as its quoted path.
  EXPECT_EQ(parsed.functions, (std::vector<Fn>{{"Run", 5, 6, "func (s *S) Run("}}));
}

// Aliases, dot imports and blank imports keep only the path. Comments after the group opener or
// after an entry are ignored, and a quoted string after the closing parenthesis is not an import.
TEST(GoParser, ReadsImportsUnderAnAliasADotOrABlank) {
  const struct {
    const char* source;
    std::vector<std::string> imports;
  } cases[] = {
      {"import (\n\tx \"a/b\"\n\t. \"c/d\"\n\t_ \"e\"\n\t\"f\" // why\n)\n",
       {"a/b", "c/d", "e", "f"}},
      {"import x \"a/b\"\nimport . \"c/d\"\nimport _ \"e\"\n", {"a/b", "c/d", "e"}},
      {"import ( // grouped\n\t\"a\"\n)\nvar s = \"not an import\"\n", {"a"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseGoSource(c.source).imports, c.imports) << c.source;
  }
}

// Package-level variables and constants, alone or grouped, are names the file shares with its
// package and grouped types are declarations; the locals of a function, what a composite literal
// or a raw string holds, and `_` are neither.
TEST(GoParser, ReadsVariablesConstantsAndGroupedTypes) {
  const std::string source =
      "package p\n"                               // 1
      "\n"                                        // 2
      "var ErrShort = errors.New(\"short {\")\n"  // 3
      "var a, b int\n"                            // 4
      "const (\n"                                 // 5
      "\tSeekStart = iota // {\n"                 // 6
      "\tSeekEnd\n"                               // 7
      "\t_\n"                                     // 8
      ")\n"                                       // 9
      "var (\n"                                   // 10
      "\ttable = map[string]int{\n"               // 11
      "\t\tinner: 1,\n"                           // 12
      "\t}\n"                                     // 13
      "\tusage = `\n"                             // 14
      "notAName = 2\n"                            // 15
      "`\n"                                       // 16
      ")\n"                                       // 17
      "type (\n"                                  // 18
      "\tReader interface {\n"                    // 19
      "\t\tRead() error\n"                        // 20
      "\t}\n"                                     // 21
      "\tList[T any] []T\n"                       // 22
      ")\n"                                       // 23
      "func Map[T any](l List[T]) {\n"            // 24
      "\tvar local = 1\n"                         // 25
      "\tconst inner = 2\n"                       // 26
      "}\n"                                       // 27
      "type Set[T comparable] map[T]struct{}\n";  // 28
  const auto parsed = parseGoSource(source);
  EXPECT_EQ(parsed.typeDeclarations,
            (std::vector<Decl>{
                {"Set", SymbolKind::Struct, 28, 28, "type Set[T comparable] map"},
                {"Reader", SymbolKind::Protocol, 19, 21, "type Reader interface {"},
                {"List", SymbolKind::Struct, 22, 22, "type List[T any] []T"},
            }));
  EXPECT_EQ(parsed.sharedNames, (std::vector<std::string>{"ErrShort", "SeekEnd", "SeekStart", "a",
                                                          "b", "table", "usage"}));
  // A generic function's text stops at its type-parameter bracket, giving "func Map[".
  EXPECT_EQ(parsed.functions, (std::vector<Fn>{{"Map", 24, 27, "func Map["}}));
  // A file's own variables and constants are none of the names it uses of other files.
  const auto used = parseGoSource(source + "func f() { _ = SeekEnd + other }\n").usedNames;
  // SeekEnd is declared by this file, so using it does not count. The undeclared other counts
  // exactly once, and `_` not at all.
  EXPECT_EQ(std::count(used.begin(), used.end(), "SeekEnd"), 0);
  EXPECT_EQ(std::count(used.begin(), used.end(), "other"), 1);
}

// What a file uses: bare names it does not declare (no keyword, predeclared name, field or
// method selected from a value, string or comment), and exported names of imported packages,
// under their alias, their path's last element (without a major version) or a dot import.
TEST(GoParser, RecordsTheNamesAFileUses) {
  const std::string source =
      "package app\n\n"
      "import (\n\t\"fmt\"\n\tst \"example.com/m/store\"\n\t\"example.com/m/yaml/v2\"\n"
      "\t. \"example.com/m/dsl\"\n\t_ \"example.com/m/driver\"\n)\n\n"
      "// Config is read by Load.\ntype Config struct {\n\tName string\n}\n\n"
      "func (c *Config) Load(s *st.Store) error {\n"
      "\tx := helper(len(c.Name), \"Unused\")\n"
      "\tfmt.Println(yaml.Marshal, st.lower, Rule, x)\n"
      "\treturn nil\n}\n";
  // Expected names are in byte order. Store through the alias st becomes
  // "example.com/m/store.Store", while the unexported st.lower is dropped. yaml names the v2 path,
  // and fmt.Println keeps "fmt". Rule and Name are listed bare and also under the dot-imported
  // path. The blank import adds nothing. c, s and x, a receiver, a parameter and a local, still
  // count as bare names.
  EXPECT_EQ(parseGoSource(source).usedNames,
            (std::vector<std::string>{"Name", "Rule", "c", "example.com/m/dsl.Name",
                                      "example.com/m/dsl.Rule", "example.com/m/store.Store",
                                      "example.com/m/yaml/v2.Marshal", "fmt.Println", "helper", "s",
                                      "x"}));
}

}  // namespace
}  // namespace nodrel::codeintel
