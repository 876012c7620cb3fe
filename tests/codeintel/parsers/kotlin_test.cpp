/*
 * Exercises the Kotlin parser by comparing the results of parseKotlinSource for a sample file and
 * for short sources. The parts checked are imports, package name, names used and shared, type
 * declarations with kind and lines, conformances, and functions. The table tests trace each source
 * with SCOPED_TRACE and collect just the field under test, so a failure shows the source that
 * caused it.
 */
#include "codeintel/parsers/kotlin.h"

#include <gtest/gtest.h>

#include "tests/codeintel/fixture_text.h"

namespace nodrel::codeintel {
namespace {

using Decl = ParsedFile::TypeDeclaration;
using Fn = ParsedFile::FunctionDecl;

TEST(KotlinParser, ReadsTheSampleFile) {
  const auto parsed = parseKotlinSource(testing::codeintelFixture("parsers/sample.kt"));
  // Imports keep source order, and a wildcard import keeps its ".*".
  EXPECT_EQ(parsed.imports, (std::vector<std::string>{"kotlin.math.PI", "kotlinx.coroutines.*",
                                                      "com.example.util.Logger"}));
  EXPECT_EQ(parsed.packageName, "com.example.shapes");
  // Unlike the Go parser's byte-ordered list, this expected list is not alphabetical: Double comes
  // before Base.
  EXPECT_EQ(parsed.usedNames,
            (std::vector<std::string>{"Double", "Base", "PI", "RED", "GREEN", "Comparable", "T"}));
  // Methods stand inside their types' braces: only the top level is shared.
  EXPECT_EQ(parsed.sharedNames,
            (std::vector<std::string>{"Shape", "Circle", "Result", "Color", "Registry", "load"}));
  EXPECT_EQ(
      parsed.typeDeclarations,
      (std::vector<Decl>{
          {"Shape", SymbolKind::Protocol, 7, 9, "interface Shape"},
          {"Circle", SymbolKind::Class, 11, 15,
           "data class Circle(val r: Double) : Base(r), Shape"},
          {"Result", SymbolKind::Class, 17, 19, "sealed class Result"},
          {"Color", SymbolKind::Class, 19, 19, "enum class Color"},
          {"Registry", SymbolKind::Class, 21, 23, "object Registry : Shape, Comparable<Registry>"},
      }));
  // Every supertype, the class Base included, is a conformance, so inheritances stays empty.
  // Constructor arguments such as (r) are dropped, while type arguments such as <Registry> are
  // kept.
  EXPECT_TRUE(parsed.inheritances.empty());
  EXPECT_EQ(parsed.conformances, (std::vector<ParsedFile::Conformance>{
                                     {"Circle", "Base"},
                                     {"Circle", "Shape"},
                                     {"Registry", "Shape"},
                                     {"Registry", "Comparable<Registry>"},
                                 }));
  // Member functions are listed as well. Modifiers such as override and suspend, and a
  // type-parameter list, stay in the text, which ends at the opening parenthesis.
  EXPECT_EQ(parsed.functions, (std::vector<Fn>{
                                  {"area", 8, 11, "fun area("},
                                  {"area", 12, 14, "override fun area("},
                                  {"area", 22, 25, "override fun area("},
                                  {"load", 25, 27, "suspend fun <T> load("},
                              }));
}

TEST(KotlinParser, SmallCases) {
  // The alias is dropped and the imported path is kept.
  EXPECT_EQ(parseKotlinSource("import a.b.C as D").imports, std::vector<std::string>{"a.b.C"});
  // Base() loses its parentheses in the conformance.
  EXPECT_EQ(parseKotlinSource("data class P(val x: Int) : Base(), Marker {").conformances,
            (std::vector<ParsedFile::Conformance>{{"P", "Base"}, {"P", "Marker"}}));
  EXPECT_EQ(parseKotlinSource("interface I").typeDeclarations.at(0).kind, SymbolKind::Protocol);
  EXPECT_EQ(parseKotlinSource("enum class E").typeDeclarations.at(0).kind, SymbolKind::Class);
}

// A receiver type is dropped, whether plain, generic, nullable or package-qualified, leaving the
// name before the parameters. Backquoted names lose their backquotes, and annotations with
// arguments do not hide the function. `fun interface` declares no function.
TEST(KotlinParser, ExtensionFunctionsAnnotationsAndBackQuotedNames) {
  struct Case {
    std::string source;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"fun String.shout(): String = uppercase()", {"shout"}},
      {"fun <T> List<T>.second(): T = this[1]", {"second"}},
      {"inline fun <reified T : Any> Foo?.cast(): T? = null", {"cast"}},
      {"internal fun okio.Buffer.readHex(): String {", {"readHex"}},
      {"fun `reads a line`() {", {"reads a line"}},
      {"@Test fun `empty buffer`() {", {"empty buffer"}},
      {"@JvmStatic @Throws(IOException::class) actual fun open(path: Path) {", {"open"}},
      {"private fun plain(x: Map<String, Int>) {", {"plain"}},
      // A function type's receiver in a parameter is no extension of the function.
      {"fun apply(block: Builder.() -> Unit) {", {"apply"}},
      {"fun interface Action {", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    std::vector<std::string> got;
    // Only names are compared, so line ranges and text cannot fail these cases.
    for (const auto& f : parseKotlinSource(c.source).functions) got.push_back(f.name);
    EXPECT_EQ(got, c.names);
  }
}

// Annotation classes, objects, type aliases, value classes and expect classes are all Class, while
// fun and sealed interfaces are Protocol.
TEST(KotlinParser, EveryKindOfTypeDeclaration) {
  struct Case {
    std::string source;
    std::vector<std::pair<std::string, SymbolKind>> types;
  };
  const Case cases[] = {
      {"annotation class Inject", {{"Inject", SymbolKind::Class}}},
      {"@Retention(AnnotationRetention.BINARY) public annotation class DelicateApi",
       {{"DelicateApi", SymbolKind::Class}}},
      {"object Registry {", {{"Registry", SymbolKind::Class}}},
      {"internal data object Empty : State", {{"Empty", SymbolKind::Class}}},
      {"typealias Handler = (Request) -> Response", {{"Handler", SymbolKind::Class}}},
      {"public typealias Map<K, V> = HashMap<K, V>", {{"Map", SymbolKind::Class}}},
      {"enum class Color { RED, GREEN }", {{"Color", SymbolKind::Class}}},
      {"public enum class Mode(val bits: Int) : Flag {", {{"Mode", SymbolKind::Class}}},
      {"@JvmInline value class Id(val raw: Long)", {{"Id", SymbolKind::Class}}},
      {"expect abstract class FileSystem", {{"FileSystem", SymbolKind::Class}}},
      {"fun interface Action {", {{"Action", SymbolKind::Protocol}}},
      {"sealed interface Node", {{"Node", SymbolKind::Protocol}}},
      // A companion without a name declares nothing of its own.
      {"companion object {", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    std::vector<std::pair<std::string, SymbolKind>> got;
    for (const auto& t : parseKotlinSource(c.source).typeDeclarations)
      got.push_back({t.name, t.kind});
    EXPECT_EQ(got, c.types);
  }
  // The `=` of a type alias yields no conformance.
  EXPECT_TRUE(parseKotlinSource("typealias A = B").conformances.empty());
}

// "as C" is dropped, and a nested class import is kept whole. A package line inside a comment is
// ignored, and the trailing semicolon is stripped. A file without a package line has an empty
// package name.
TEST(KotlinParser, ImportsAndPackage) {
  struct Case {
    std::string source;
    std::vector<std::string> imports;
    std::string package;
  };
  const Case cases[] = {
      {"package org.x.core\nimport org.x.core.*", {"org.x.core.*"}, "org.x.core"},
      {"import org.x.Client as C\nimport org.x.y.Z.Inner", {"org.x.Client", "org.x.y.Z.Inner"}, ""},
      {"// package not.this\npackage a.b;\n", {}, "a.b"},
      {"package single", {}, "single"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const auto parsed = parseKotlinSource(c.source);
    EXPECT_EQ(parsed.imports, c.imports);
    EXPECT_EQ(parsed.packageName, c.package);
  }
}

TEST(KotlinParser, NamesUsed) {
  struct Case {
    std::string source;
    std::vector<std::string> used;
  };
  const Case cases[] = {
      // Types anywhere, calls of functions, a trailing lambda's function, a function reference.
      {"val s: Spec = buildSpec { add(x) }.also(::register)",
       {"Spec", "buildSpec", "add", "also", "register"}},
      // A member call may be an extension function's; keywords, properties and parameters
      // are no names.
      {"if (x.isEmpty) return client.call(Request(url)).body", {"call", "Request"}},
      {"@Inject lateinit var log: Logger", {"Inject", "Logger"}},
      {"@file:JvmName(\"Util\")", {"JvmName"}},
      // Nothing inside comments and strings, block comments nest.
      {"/* Foo /* Bar */ Baz */ \"Quux ${Spec}\" 'A' // Later\nUsed()", {"Used"}},
      {"val t = \"\"\"\nGhost(\n\"\"\".trimIndent() + Real", {"trimIndent", "Real"}},
      // Its own declarations are not uses; imports and the package line name no use.
      {"package a.Pkg\nimport b.Other\nclass Own {\n  fun helper() = helper()\n}\nfun top() = "
       "Own()",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // Each expected list follows the order in which names first appear in its source.
    EXPECT_EQ(parseKotlinSource(c.source).usedNames, c.used);
  }
}

TEST(KotlinParser, SharedNamesAreTheTopLevelOnes) {
  struct Case {
    std::string source;
    std::vector<std::string> shared;
  };
  // The private function hidden is left out and the internal visible is kept; an extension
  // function is shared under its own name.
  const Case cases[] = {
      {"fun String.shout() = 1\nprivate fun hidden() {}\ninternal fun visible() {}",
       {"shout", "visible"}},
      {"object Registry {\n  fun register() {}\n}\ntypealias Id = Long", {"Registry", "Id"}},
      // Braces inside strings and comments do not move the top level.
      {"class A {\n  val s = \"{\"\n  // {\n  fun inner() {}\n}\nfun outer() {}", {"A", "outer"}},
      // A member without a body is inside its type all the same.
      {"interface I {\n  fun member(): Int\n}\nfun after() {\n}", {"I", "after"}},
      {"private class Hidden\nprivate data class P(val x: Int)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(parseKotlinSource(c.source).sharedNames, c.shared);
  }
}

}  // namespace
}  // namespace nodrel::codeintel
