// Swift modules and Kotlin packages, from the source trees a user has to the dependents and
// risk an impact analysis reports: ingested by the real parsers and import rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "codeintel/code_ingestion_service.h"
#include "codeintel/impact.h"
#include "tests/codeintel/dependent_trees.h"
#include "tests/support/temp_home.h"

namespace nodrel::codeintel {
namespace {

namespace fs = std::filesystem;

using Tree = testing::DependentTree;

// Six classes of one package that each carry the annotation `org.x.di.Inject`.
std::map<std::string, std::string> annotatedClasses() {
  // Inject.kt declares the annotation. Plain.kt shares the app package but never imports or uses
  // Inject, so it must stay out of the dependents.
  std::map<std::string, std::string> files = {
      {"di/src/main/kotlin/org/x/di/Inject.kt",
       "package org.x.di\n\n@Target(AnnotationTarget.FIELD)\nannotation class Inject\n"},
      {"app/src/main/kotlin/org/x/app/Plain.kt", "package org.x.app\n\nclass Plain\n"},
  };
  // Six screens give six direct dependents. The tree using them expects RiskLevel::Medium, while
  // the trees with one or two dependents expect Low.
  for (const char* name : {"Home", "Cart", "Search", "Profile", "Orders", "Settings"}) {
    // Each screen imports org.x.di.Inject and uses it only as a field annotation. The Store type
    // it names is declared nowhere in the tree.
    files[std::string("app/src/main/kotlin/org/x/app/") + name + "Screen.kt"] =
        std::string("package org.x.app\n\nimport org.x.di.Inject\n\nclass ") + name +
        "Screen {\n  @Inject lateinit var store: Store\n}\n";
  }
  return files;
}

// Each tree gives a description, the files written under its root, the changed file, its expected
// direct dependents in path order, and the expected risk. In the first Swift tree, Parser.swift in
// a subfolder of Core counts without an import. Unrelated.swift only declares a property named
// parse, and Other uses its own Option, so neither counts. In the second, IdleTests.swift imports
// Core but names nothing, and Examples/math uses Option without importing Core, so both stay out.
const Tree kTrees[] = {
    {"Swift: the files of a module see each other's names without an import",
     {{"Package.swift",
       "let package = Package(name: \"kit\", targets: [.target(name: \"Core\")])\n"},
      {"Sources/Core/Option.swift", "public struct Option {\n  func parse() {}\n}\n"},
      {"Sources/Core/Parsing/Parser.swift",
       "struct Parser {\n  let options: [Option]\n  func run() { parse() }\n}\n"},
      {"Sources/Core/Unrelated.swift", "struct Unrelated {\n  let parse = 1\n}\n"},
      // Another module that declares the same name and never imports Core.
      {"Sources/Other/Option.swift", "struct Option {}\n"},
      {"Sources/Other/Use.swift", "let o = Option()\n"}},
     "Sources/Core/Option.swift",
     {"Sources/Core/Parsing/Parser.swift"},
     RiskLevel::Low},
    {"Swift: an import makes a module's names visible, also to a target with a path of its own",
     {{"Package.swift", R"(let package = Package(
  name: "kit",
  targets: [
    .target(name: "Core"),
    .testTarget(name: "CoreTests", dependencies: ["Core"]),
    .executableTarget(name: "roll", dependencies: ["Core"], path: "Examples/roll"),
  ])
)"},
      {"Sources/Core/Option.swift", "public struct Option {}\n"},
      {"Tests/CoreTests/OptionTests.swift",
       "@testable import Core\nimport XCTest\n\nfinal class OptionTests: XCTestCase {\n"
       "  func testDefault() { _ = Option() }\n}\n"},
      // Imports the module but uses none of the file's names.
      {"Tests/CoreTests/IdleTests.swift",
       "import Core\nimport XCTest\n\nfinal class "
       "IdleTests: XCTestCase {}\n"},
      {"Examples/roll/main.swift", "import Core\n\nstruct Roll {\n  @Option var sides: Int\n}\n"},
      // Uses the name without importing the module.
      {"Examples/math/main.swift", "struct Math {\n  @Option var value: Int\n}\n"}},
     "Sources/Core/Option.swift",
     {"Examples/roll/main.swift", "Tests/CoreTests/OptionTests.swift"},
     RiskLevel::Low},
    {"Kotlin: a wildcard import names the package's files whose names the importer uses",
     {{"core/src/main/kotlin/org/x/core/Client.kt", "package org.x.core\n\nclass Client\n"},
      {"core/src/main/kotlin/org/x/core/Server.kt", "package org.x.core\n\nclass Server\n"},
      {"app/src/main/kotlin/org/x/app/Main.kt",
       "package org.x.app\n\nimport org.x.core.*\n\nfun main() {\n  Client()\n}\n"},
      {"app/src/main/kotlin/org/x/app/Idle.kt",
       "package org.x.app\n\nimport org.x.core.*\n\nfun idle() {}\n"}},
     "core/src/main/kotlin/org/x/core/Client.kt",
     {"app/src/main/kotlin/org/x/app/Main.kt"},
     RiskLevel::Low},
    {"Kotlin: an annotation class is a declaration its users import",
     annotatedClasses(),
     "di/src/main/kotlin/org/x/di/Inject.kt",
     {"app/src/main/kotlin/org/x/app/CartScreen.kt", "app/src/main/kotlin/org/x/app/HomeScreen.kt",
      "app/src/main/kotlin/org/x/app/OrdersScreen.kt",
      "app/src/main/kotlin/org/x/app/ProfileScreen.kt",
      "app/src/main/kotlin/org/x/app/SearchScreen.kt",
      "app/src/main/kotlin/org/x/app/SettingsScreen.kt"},
     RiskLevel::Medium},
    {"Kotlin: a package is its package line, whatever source set or folder holds the file",
     {{"lib/src/commonMain/kotlin/org/x/io/Buffer.kt",
       "package org.x.io\n\nexpect class Buffer {\n  fun size(): Long\n}\n"},
      {"lib/src/jvmMain/kotlin/org/x/io/JvmSink.kt",
       "package org.x.io\n\nclass JvmSink(val buffer: Buffer)\n"},
      {"lib/src/nativeMain/kotlin/NativeSource.kt",
       "package org.x.io\n\nfun read(into: Buffer) = into.size()\n"},
      // The same folder as Buffer.kt, another package, no import.
      {"lib/src/commonMain/kotlin/org/x/io/Stray.kt",
       "package org.x.stray\n\nclass Stray(val b: Buffer)\n"}},
     "lib/src/commonMain/kotlin/org/x/io/Buffer.kt",
     {"lib/src/jvmMain/kotlin/org/x/io/JvmSink.kt", "lib/src/nativeMain/kotlin/NativeSource.kt"},
     RiskLevel::Low},
};

// Checks each tree on its own. In the Kotlin trees, Idle.kt's wildcard import reaches Client but
// uses nothing, and Stray.kt sits in Buffer's folder under another package with no import, so both
// stay out. NativeSource.kt counts through its package line, although its folder has no package
// path.
TEST(ModuleScopeImpact, DependentsAndRiskOfEachTree) {
  for (const auto& tree : kTrees) testing::expectDependents(tree);
}

// A file changed on disk changes the references derived from it: a user that stops using a
// name stops being a dependent.
TEST(ModuleScopeImpact, AUserThatStopsUsingANameIsNoLongerADependent) {
  testing::TempHome home;
  testing::TestDatabase database;
  const fs::path root = home.path() / "project";
  fs::create_directories(root / "src/org/x");
  // View.kt names Model from its own package without an import, which is what makes it a
  // dependent.
  std::ofstream(root / "src/org/x/Model.kt") << "package org.x\n\nclass Model\n";
  std::ofstream(root / "src/org/x/View.kt") << "package org.x\n\nclass View(val m: Model)\n";
  CodeIngestionService service(database.db());
  // Ingestion runs through the service's write queue with the lambda returning ingest's result.
  // The analysis reads the database only after this call returns.
  service.writeQueue().sync([&] { return service.ingest(root.string()); });
  // Before the edit, Model.kt has exactly one direct dependent, View.kt.
  EXPECT_EQ(analyzeImpact(root.string(), {"src/org/x/Model.kt"}, database.db()).directDependents,
            std::vector<std::string>{"src/org/x/View.kt"});
  // std::ofstream truncates by default, so View.kt is rewritten whole. It keeps its path and
  // package but no longer mentions Model.
  std::ofstream(root / "src/org/x/View.kt") << "package org.x\n\nclass View(val size: Int)\n";
  // Ingesting the same root again must replace the references recorded for View.kt rather than add
  // to them, or the old dependency on Model would survive.
  service.writeQueue().sync([&] { return service.ingest(root.string()); });
  EXPECT_TRUE(
      analyzeImpact(root.string(), {"src/org/x/Model.kt"}, database.db()).directDependents.empty());
}

}  // namespace
}  // namespace nodrel::codeintel
