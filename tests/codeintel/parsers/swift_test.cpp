/*
 * Exercises the Swift parser by comparing the results of parseSwiftSource for a sample file and
 * for short sources. The parts checked are imports, type declarations with kind, lines and header
 * text, inheritance kept apart from conformance, functions with line ranges, used names and shared
 * names. Most tests are tables traced with SCOPED_TRACE, collecting only the field or pair under
 * test.
 */
#include "codeintel/parsers/swift.h"

#include <gtest/gtest.h>

#include "tests/codeintel/fixture_text.h"

namespace nodrel::codeintel {
namespace {

using Decl = ParsedFile::TypeDeclaration;
using Fn = ParsedFile::FunctionDecl;

TEST(SwiftParser, ReadsTheSampleFile) {
  const auto parsed = parseSwiftSource(testing::codeintelFixture("parsers/sample.swift"));
  EXPECT_EQ(parsed.imports, (std::vector<std::string>{"Foundation", "UIKit", "XCTest"}));
  // Protocol, class, struct, enum and extension each have their own SymbolKind, unlike Kotlin. An
  // extension is a declaration of its own under the name of the type it extends. The header text
  // stops before the opening brace.
  EXPECT_EQ(parsed.typeDeclarations,
            (std::vector<Decl>{
                {"Drawable", SymbolKind::Protocol, 5, 7, "protocol Drawable"},
                {"Canvas", SymbolKind::Class, 9, 25,
                 "public final class Canvas: UIView, Drawable, Codable"},
                {"Shape", SymbolKind::Struct, 27, 30, "struct Shape: Hashable"},
                {"Tool", SymbolKind::Enum, 32, 34, "enum Tool: String, CaseIterable"},
                {"Canvas", SymbolKind::Extension, 36, 38, "extension Canvas"},
            }));
  // Only a class's first supertype counts as inheritance. The other supertypes of a class, and
  // every supertype of a struct or enum, are conformances, including Tool's raw type String.
  EXPECT_EQ(parsed.inheritances, (std::vector<ParsedFile::Inheritance>{{"Canvas", "UIView"}}));
  EXPECT_EQ(parsed.conformances, (std::vector<ParsedFile::Conformance>{
                                     {"Canvas", "Drawable"},
                                     {"Canvas", "Codable"},
                                     {"Shape", "Hashable"},
                                     {"Tool", "String"},
                                     {"Tool", "CaseIterable"},
                                 }));
  // A protocol requirement has no body: its "block" runs on until the braces that follow it
  // balance, here the opening line of the next type.
  EXPECT_EQ(parsed.functions, (std::vector<Fn>{
                                  {"draw", 6, 9, "func draw(in context: CGContext)"},
                                  {"makeDefault", 12, 14, "class func makeDefault()"},
                                  {"layoutSubviews", 16, 18, "override func layoutSubviews()"},
                                  {"draw", 20, 24, "func draw(in context: CGContext)"},
                                  {"add", 29, 29, "mutating func add(_ point: CGPoint)"},
                                  {"preview", 37, 37, "static func preview()"},
                              }));
}

TEST(SwiftParser, SmallCases) {
  {
    const auto parsed = parseSwiftSource(
        "import Foundation\n\nfinal class A: B, C {\n  func f(x: Int) -> Int {\n    return x\n  "
        "}\n}\n");
    EXPECT_EQ(parsed.imports, std::vector<std::string>{"Foundation"});
    EXPECT_EQ(parsed.typeDeclarations,
              (std::vector<Decl>{{"A", SymbolKind::Class, 3, 7, "final class A: B, C"}}));
    EXPECT_EQ(parsed.inheritances, (std::vector<ParsedFile::Inheritance>{{"A", "B"}}));
    EXPECT_EQ(parsed.conformances, (std::vector<ParsedFile::Conformance>{{"A", "C"}}));
    // The function text stops before "->", so a return type never appears in it.
    EXPECT_EQ(parsed.functions, (std::vector<Fn>{{"f", 4, 6, "func f(x: Int)"}}));
  }
  {
    // A struct's first supertype is still a conformance, never an inheritance. A header whose
    // brace is never closed still yields the supertypes.
    const auto parsed = parseSwiftSource("struct S: Codable, Hashable {");
    EXPECT_TRUE(parsed.inheritances.empty());
    EXPECT_EQ(parsed.conformances,
              (std::vector<ParsedFile::Conformance>{{"S", "Codable"}, {"S", "Hashable"}}));
  }
  // The same module imported twice is listed twice.
  EXPECT_EQ(parseSwiftSource("import A\nimport A").imports, (std::vector<std::string>{"A", "A"}));
}

// Attributes and access modifiers before import are dropped. An import of a single symbol keeps
// the module-qualified path. An import inside a comment, or a word such as "important", gives
// nothing.
TEST(SwiftParser, ImportsNameTheirModule) {
  struct Case {
    std::string source;
    std::vector<std::string> imports;
  };
  const Case cases[] = {
      {"@testable import ArgumentParser", {"ArgumentParser"}},
      {"@_exported import Logging", {"Logging"}},
      {"@_implementationOnly import Core\n@preconcurrency import Dispatch", {"Core", "Dispatch"}},
      {"public import Foundation\ninternal import Shared", {"Foundation", "Shared"}},
      {"import struct Foundation.Date", {"Foundation.Date"}},
      {"// import Hidden\nlet important = 1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(parseSwiftSource(c.source).imports, c.imports);
  }
}

TEST(SwiftParser, NamesUsed) {
  struct Case {
    std::string source;
    std::vector<std::string> used;
  };
  // Only the names listed count: member accesses, leading-dot members, keywords, lowercase
  // attributes, comments and string contents never do.
  const Case cases[] = {
      // A property wrapper, a type, a call, a trailing closure's function.
      {"@Option(help: \"x\") var count: Int = makeCount()\nwithLock { }",
       {"Option", "Int", "makeCount", "withLock"}},
      // Members, implicit members and keywords are no names; attributes in lowercase neither.
      {"@discardableResult func f() { if x.isEmpty() { return .none }; guard let y = try? load(a) "
       "else { return } }",
       {"load"}},
      {"#if DEBUG\nlet v = #selector(tap)\n#endif", {"DEBUG"}},
      // An extension uses the type it extends; the file's own types and functions are no uses.
      {"extension Parser: Sendable {\n  func parse() -> Own { parse() }\n}\nstruct Own {}",
       {"Parser", "Sendable"}},
      // Nothing inside comments and strings; multi-line strings run across lines.
      {"/// Uses Doc\nlet s = \"\"\"\n  Ghost()\n  \"\"\" + \"\\(Hidden)\" /* Gone */ + Kept()",
       {"Kept"}},
      {"@testable import Module\nimport Foundation", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(parseSwiftSource(c.source).usedNames, c.used);
  }
}

TEST(SwiftParser, ClassAsAMemberModifierDeclaresNoType) {
  // Inside a type, `class` before func, var or override is a modifier. So Cache is the one type
  // declaration, and the class var is neither a type nor a function.
  const auto parsed = parseSwiftSource(
      "class Cache {\n  class func shared() -> Cache { Cache() }\n  class var size: Int { 1 }\n"
      "  class override func reset() {}\n}\n");
  EXPECT_EQ(parsed.typeDeclarations,
            (std::vector<Decl>{{"Cache", SymbolKind::Class, 1, 5, "class Cache"}}));
  // ASSERT guards the indexing on the next two lines.
  ASSERT_EQ(parsed.functions.size(), 2u);
  EXPECT_EQ(parsed.functions[0].name, "shared");
  EXPECT_EQ(parsed.functions[1].name, "reset");
}

TEST(SwiftParser, GenericAttributedAndMultiLineFunctions) {
  struct Case {
    std::string source;
    std::vector<std::pair<std::string, std::int64_t>> functions;
  };
  const Case cases[] = {
      {"func map<T: Equatable>(_ f: (Int) -> T) -> [T] {", {{"map", 1}}},
      {"@inlinable\npublic func log(level: Level) {", {{"log", 2}}},
      {"@inlinable public static func bootstrap(_ factory: @escaping (String) -> Handler) {",
       {{"bootstrap", 1}}},
      {"@available(*, deprecated, message: \"use x\") @discardableResult func run() -> Int {",
       {{"run", 1}}},
      {"    public func log(\n        level: Logger.Level,\n        message: Message\n    ) {",
       {{"log", 1}}},
      {"private(set) func reset() {", {{"reset", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    std::vector<std::pair<std::string, std::int64_t>> got;
    for (const auto& f : parseSwiftSource(c.source).functions) got.push_back({f.name, f.lineStart});
    EXPECT_EQ(got, c.functions);
  }
}

TEST(SwiftParser, SharedNamesAreTheTopLevelOnes) {
  struct Case {
    std::string source;
    std::vector<std::string> shared;
  };
  // In the second case, the requirement inside P stays inside its type, and the "}" inside a
  // string does not close C early.
  const Case cases[] = {
      // Nested types and methods are reached through their outer type; an extension declares
      // no name; fileprivate and private ones stay in their file.
      {"public struct Option<Value> {\n  enum Kind {}\n  func parse() {}\n}\n"
       "extension Option: Sendable {\n  struct Inner {}\n}\nfunc helper() {}\n"
       "fileprivate struct Local {}\nprivate func hidden() {}",
       {"Option", "helper"}},
      {"protocol P {\n  func requirement()\n}\nfinal class C: P {\n  let s = \"}\"\n}", {"P", "C"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(parseSwiftSource(c.source).sharedNames, c.shared);
  }
}

}  // namespace
}  // namespace nodrel::codeintel
