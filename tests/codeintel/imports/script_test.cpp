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

}  // namespace
}  // namespace nodrel::codeintel
