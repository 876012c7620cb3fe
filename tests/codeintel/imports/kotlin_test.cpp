// Kotlin's import rule, and the scopes whose files see each other without one.
#include <gtest/gtest.h>

#include "codeintel/import_resolution.h"
#include "tests/codeintel/imports/resolve_cases.h"
#include "tests/support/temp_home.h"

namespace nodrel::codeintel {
namespace {

using testing::Case;
using testing::expectResolves;
using testing::Paths;
using testing::write;

TEST(ImportResolution, KotlinNamesAndSwiftModules) {
  ImportResolver resolver(
      "/p",
      {"src/main/kotlin/org/x/core/module/Module.kt", "src/main/kotlin/org/x/core/module/Ext.kt",
       "src/main/kotlin/org/x/app/Module.kt", "src/main/kotlin/org/x/app/Main.kt",
       "Sources/Utilities/Foundation.swift", "Sources/App/main.swift"},
      {{"src/main/kotlin/org/x/core/module/Ext.kt", {"install"}}});
  expectResolves(resolver, {{"src/main/kotlin/org/x/app/Main.kt",
                             "org.x.core.module.Module",
                             {"src/main/kotlin/org/x/core/module/Module.kt"}},
                            {"src/main/kotlin/org/x/app/Main.kt",
                             "org.x.core.module.install",
                             {"src/main/kotlin/org/x/core/module/Ext.kt"}},
                            {"src/main/kotlin/org/x/app/Main.kt",
                             "org.x.core.module.*",
                             {"src/main/kotlin/org/x/core/module/Ext.kt",
                              "src/main/kotlin/org/x/core/module/Module.kt"}},
                            {"src/main/kotlin/org/x/app/Main.kt", "kotlinx.coroutines.Module", {}},
                            {"Sources/App/main.swift", "Foundation", {}}});
  EXPECT_EQ(implicitScopeOf("Sources/App/main.swift"), implicitScopeOf("Sources/App/x/y.swift"));
  EXPECT_NE(implicitScopeOf("Sources/App/main.swift"),
            implicitScopeOf("Sources/Utilities/Foundation.swift"));
  EXPECT_EQ(implicitScopeOf("a/b.kt"), implicitScopeOf("a/c.kt"));
  EXPECT_NE(implicitScopeOf("a/b.kt"), implicitScopeOf("a/d/c.kt"));
  EXPECT_EQ(implicitScopeOf("a/b.ts"), std::nullopt);
  // Go's uses of its package's names are linked as references instead.
  EXPECT_EQ(implicitScopeOf("a/b.go"), std::nullopt);
}

}  // namespace
}  // namespace nodrel::codeintel
