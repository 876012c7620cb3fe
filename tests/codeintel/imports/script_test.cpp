// The import rule of TypeScript and JavaScript.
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

// Specifiers resolve against the importer's folder. A written ".js" finds the ".ts" source beside
// it, ".." names the parent folder's index.ts, and "../../lib/types" finds a ".d.ts" file. A bare
// "react" and a path that climbs above the root both expect nothing.
TEST(ImportResolution, ScriptSpecifiersRelativeToTheImporter) {
  ImportResolver resolver(
      "/p", {"v4/core/util.ts", "v4/core/schemas.ts", "v4/helpers/util.ts", "v4/core/api.ts",
             "v4/index.ts", "lib/types.d.ts", "web/a.jsx", "web/b.js", "react.ts"});
  expectResolves(resolver, {{"v4/core/api.ts", "../helpers/util.js", {"v4/helpers/util.ts"}},
                            {"v4/core/api.ts", "./util", {"v4/core/util.ts"}},
                            {"v4/core/api.ts", "./schemas.js", {"v4/core/schemas.ts"}},
                            {"v4/core/api.ts", "..", {"v4/index.ts"}},
                            {"v4/core/api.ts", "../../lib/types", {"lib/types.d.ts"}},
                            {"web/a.jsx", "./b.js", {"web/b.js"}},
                            {"web/a.jsx", "react", {}},
                            {"web/a.jsx", "../../outside", {}}});
}

// Bare specifiers: the longest matching alias, then baseUrl, then a package of the repository
// by its exports, its fields or its folders; config files that are broken, circular or name
// nothing of the tree cost only the specifiers they would have resolved.
TEST(ImportResolution, ScriptBareSpecifiersByConfigAndPackage) {
  testing::TempHome dir;
  write(dir.path() / "app/tsconfig.json",
        R"({"compilerOptions": {"baseUrl": "src", "paths": {"@lib/*": ["lib/*", "vendor/*"],
            "@lib/special": ["special/index.ts"], "#x": ["missing/*"]}}})");
  // The two configs extend each other in a loop. loop/a.ts must still reach package "a" through
  // the repository's packages.
  write(dir.path() / "loop/tsconfig.json", R"({"extends": "./other.json"})");
  write(dir.path() / "loop/other.json", R"({"extends": "./tsconfig.json"})");
  // This config is cut off mid-object. From broken/a.ts, "local" then resolves to nothing, and no
  // other specifier is lost.
  write(dir.path() / "broken/tsconfig.json", "{ \"compilerOptions\": ");
  write(
      dir.path() / "pkgs/a/package.json",
      R"({"name": "a", "exports": {"./package.json": "./package.json", "./feature/*.js": "./lib/feature/*.js", "./hidden": null}})");
  // Only a scoped name and a "types" field are given here. "@s/b" is expected at
  // pkgs/b/src/main.ts, not at the types path itself.
  write(dir.path() / "pkgs/b/package.json", R"({"name": "@s/b", "types": "./types/main.d.ts"})");
  // Here "exports" is a number, neither an object nor a string. "c" still reaches pkgs/c/index.js.
  write(dir.path() / "pkgs/c/package.json", R"({"name": "c", "exports": 7})");
  ImportResolver resolver(
      dir.path().string(),
      {"app/src/main.ts", "app/src/lib/x.ts", "app/src/vendor/y.ts", "app/src/special/index.ts",
       "app/src/local.ts", "loop/a.ts", "broken/a.ts", "pkgs/a/src/feature/one.ts",
       "pkgs/a/src/hidden.ts", "pkgs/a/src/index.ts", "pkgs/b/src/main.ts", "pkgs/c/index.js"});
  // The built-in "node:fs" and the outside package "react" name no file of the tree, so both
  // expect nothing.
  expectResolves(resolver, {{"app/src/main.ts", "@lib/x", {"app/src/lib/x.ts"}},
                            {"app/src/main.ts", "@lib/y", {"app/src/vendor/y.ts"}},
                            {"app/src/main.ts", "@lib/special", {"app/src/special/index.ts"}},
                            {"app/src/main.ts", "#x", {}},
                            {"app/src/main.ts", "local", {"app/src/local.ts"}},
                            {"app/src/main.ts", "a/feature/one.js", {"pkgs/a/src/feature/one.ts"}},
                            {"app/src/main.ts", "a/hidden", {"pkgs/a/src/hidden.ts"}},
                            {"app/src/main.ts", "a", {"pkgs/a/src/index.ts"}},
                            {"app/src/main.ts", "@s/b", {"pkgs/b/src/main.ts"}},
                            {"app/src/main.ts", "c", {"pkgs/c/index.js"}},
                            {"app/src/main.ts", "react", {}},
                            {"app/src/main.ts", "node:fs", {}},
                            {"loop/a.ts", "a", {"pkgs/a/src/index.ts"}},
                            {"broken/a.ts", "local", {}}});
}

}  // namespace
}  // namespace nodrel::codeintel
