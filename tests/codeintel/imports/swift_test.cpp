// Swift's import rule: modules as a package lays them out, and the files of a module an import
// names whose names the importer uses.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

#include "codeintel/import_resolution.h"
#include "codeintel/imports/swift_modules.h"
#include "tests/codeintel/imports/resolve_cases.h"
#include "tests/support/temp_home.h"

namespace nodrel::codeintel {
namespace {

using testing::Case;
using testing::expectResolves;
using testing::NameFacts;
using testing::names;
using testing::Paths;
using testing::write;

TEST(ImportResolution, SwiftModulesAndTheirImports) {
  testing::TempHome dir;
  // A target with no path lives in Sources/<name>, or in Tests/<name> for a test target. The
  // "path:" argument overrides that, and its leading "./" and trailing "/" must drop out to give
  // "Lib/Custom/src". The dependency on the product "Other" names no folder in the tree.
  write(dir.path() / "Package.swift", R"(// swift-tools-version:5.9
let package = Package(
  name: "tool",
  products: [.library(name: "Core", targets: ["Core"])],
  targets: [
    .target(name: "Core", dependencies: [.product(name: "Other", package: "other")]),
    .testTarget(name: "CoreTests", dependencies: ["Core"]),
    .executableTarget(
      name: "roll",
      dependencies: ["Core"],
      path: "Examples/roll"),
    .target(name: "Custom", path: "./Lib/Custom/src/"),
  ]
)
)");
  // Examples/math has no target in the manifest, and Nested/Package.swift starts a package of its
  // own. Both must still yield modules.
  const Paths paths = {"Package.swift",
                       "Sources/Core/Option.swift",
                       "Sources/Core/Parsing/Parse.swift",
                       "Tests/CoreTests/OptionTests.swift",
                       "Tests/CoreTests/IdleTests.swift",
                       "Examples/roll/main.swift",
                       "Examples/math/Math.swift",
                       "Examples/math/Helpers/Use.swift",
                       "Lib/Custom/src/A.swift",
                       "Lib/Custom/src/deep/B.swift",
                       "Nested/Package.swift",
                       "Nested/Sources/Inner/In.swift"};
  imports::SwiftModules modules(dir.path().string(), paths);
  // A file belongs to the folder of its target, however deep it sits. Parse.swift in
  // Sources/Core/Parsing is in Sources/Core, and B.swift in deep/ is in Lib/Custom/src. The nested
  // package's Sources/Inner is a module too.
  const std::pair<std::string, std::string> expected[] = {
      {"Sources/Core/Parsing/Parse.swift", "Sources/Core"},
      {"Tests/CoreTests/OptionTests.swift", "Tests/CoreTests"},
      {"Examples/roll/main.swift", "Examples/roll"},
      {"Examples/math/Helpers/Use.swift", "Examples/math"},
      {"Lib/Custom/src/deep/B.swift", "Lib/Custom/src"},
      {"Nested/Sources/Inner/In.swift", "Nested/Sources/Inner"},
  };
  for (const auto& [path, module] : expected) EXPECT_EQ(modules.moduleOf(path), module) << path;
  // Folders are looked up by module name. "Custom" gives its overridden path, and "math" gives the
  // manifest-less folder under Examples.
  EXPECT_EQ(modules.foldersNamed("Custom"), Paths{"Lib/Custom/src"});
  EXPECT_EQ(modules.foldersNamed("math"), Paths{"Examples/math"});

  // Only declared names tie a used name to a file. A name no file declares, such as String or
  // XCTestCase, links nothing.
  NameFacts facts;
  facts.declared = {{"Sources/Core/Option.swift", names({"Option", "parseOption"})},
                    {"Examples/math/Math.swift", names({"Math"})},
                    {"Lib/Custom/src/A.swift", names({"A"})}};
  facts.used = {{"Sources/Core/Parsing/Parse.swift", names({"Option", "String"})},
                {"Tests/CoreTests/OptionTests.swift", names({"Option", "XCTestCase"})},
                {"Tests/CoreTests/IdleTests.swift", names({"XCTestCase"})},
                {"Examples/roll/main.swift", names({"parseOption", "Math"})},
                {"Examples/math/Helpers/Use.swift", names({"Math"})},
                {"Lib/Custom/src/deep/B.swift", names({"A"})}};
  // No package map is passed here, since Swift modules come from the layout above rather than from
  // a package line.
  ImportResolver resolver(dir.path().string(), paths, facts.declared, facts.used);
  // An import of Core names only the Core files whose declared names the importer uses.
  // OptionTests.swift uses Option, so it reaches Option.swift. IdleTests.swift uses only
  // XCTestCase, so it reaches nothing, and Foundation is not in the tree.
  expectResolves(resolver,
                 {
                     {"Tests/CoreTests/OptionTests.swift", "Core", {"Sources/Core/Option.swift"}},
                     {"Tests/CoreTests/IdleTests.swift", "Core", {}},
                     {"Examples/roll/main.swift", "Core", {"Sources/Core/Option.swift"}},
                     {"Examples/roll/main.swift", "Foundation", {}},
                 });
  // Without an import, a file sees the names of its own module only. Use.swift therefore reaches
  // Math.swift within Examples/math.
  const std::pair<std::string, Paths> seen[] = {
      {"Sources/Core/Parsing/Parse.swift", {"Sources/Core/Option.swift"}},
      {"Examples/math/Helpers/Use.swift", {"Examples/math/Math.swift"}},
      {"Lib/Custom/src/deep/B.swift", {"Lib/Custom/src/A.swift"}},
      // Another module's names are seen only through an import.
      {"Examples/roll/main.swift", {}},
      {"Tests/CoreTests/OptionTests.swift", {}},
  };
  for (const auto& [user, want] : seen) EXPECT_EQ(resolver.usedWithoutImport(user), want) << user;
  // A path tells no Swift module: the rule above links them, impact matches no name by path.
  EXPECT_EQ(implicitScopeOf("Sources/App/main.swift"), std::nullopt);
  // Go's uses of its package's names are linked as references instead.
  EXPECT_EQ(implicitScopeOf("a/b.go"), std::nullopt);
}

}  // namespace
}  // namespace nodrel::codeintel
