// Python, TypeScript and Rust trees ingested with the real parsers: an import reaches the file it
// names by each language's rule for modules of a package, compiler path aliases, packages of a
// workspace and crates of a workspace, and that file lists its importers as dependents.
#include <gtest/gtest.h>

#include <algorithm>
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

using Paths = std::vector<std::string>;

using Tree = testing::DependentTree;

std::vector<Tree> trees() {
  std::vector<Tree> all;

  // "from . import db" and "from app import db" name the module db.py, not the package; a
  // sibling module imported the same way is no dependent of db.py.
  Tree python{"python module of a package",
              {{"app/__init__.py", "VERSION = 1\n"},
               {"app/db.py", "def connect():\n    pass\n"},
               {"app/models.py", "from . import db as database, cache  # both modules\n"},
               {"app/cache.py", "CACHE = {}\n"},
               {"app/cli.py", "from app import (\n    VERSION,\n    db,\n)\n"},
               {"app/jobs.py", "from . import cache\nfrom app import VERSION\n"},
               {"tests/test_db.py", "from app import \\\n    db\n"}},
              "app/db.py",
              {"app/cli.py", "app/models.py", "tests/test_db.py"},
              RiskLevel::Medium};
  for (int i = 0; i < 3; ++i) {
    const auto name = "app/user" + std::to_string(i) + ".py";
    python.files[name] = i % 2 ? "from . import db\n" : "from app import db\n";
    python.dependents.push_back(name);
  }
  std::sort(python.dependents.begin(), python.dependents.end());
  all.push_back(python);

  // The nearest tsconfig's paths, inherited through "extends" (with comments and trailing
  // commas), relative to the base's baseUrl.
  all.push_back({"tsconfig alias through extends",
                 {{"tsconfig.base.json",
                   "{\n  // shared\n  \"compilerOptions\": {\n    \"baseUrl\": \".\",\n"
                   "    /* aliases */ \"paths\": { \"@/*\": [\"src/*\"], },\n  },\n}\n"},
                  {"tsconfig.json", "{ \"extends\": \"./tsconfig.base.json\" }\n"},
                  {"web/tsconfig.json", "{ \"extends\": \"../tsconfig.base\" }\n"},
                  {"src/lib/format.ts", "export function format(x: number) { return x; }\n"},
                  {"src/lib/other.ts", "export const other = 1;\n"},
                  {"src/main.ts", "import { format } from '@/lib/format';\n"},
                  {"web/app.ts", "import { format } from '@/lib/format.js';\n"},
                  {"web/page.tsx", "import { other } from '@/lib/other';\n"}},
                 "src/lib/format.ts",
                 {"src/main.ts", "web/app.ts"},
                 RiskLevel::Low});

  // A workspace package resolved through its exports, a subpath pattern leading to built
  // output whose source lies below src/; another package through its main field.
  all.push_back(
      {"typescript workspace package with exports",
       {{"package.json", "{ \"name\": \"monorepo\", \"private\": true }\n"},
        {"packages/utils/package.json",
         "{ \"name\": \"@scope/utils\", \"exports\": {\n"
         "  \".\": \"./src/index.ts\",\n"
         "  \"./*\": { \"types\": \"./dist/*.d.ts\", \"import\": \"./dist/*.js\" }\n} }\n"},
        {"packages/utils/src/index.ts", "export * from './defined';\n"},
        {"packages/utils/src/defined.ts", "export function ifDefined() {}\n"},
        {"packages/core/package.json", "{ \"name\": \"core\", \"main\": \"./dist/index.js\" }\n"},
        {"packages/core/src/index.ts", "import { ifDefined } from '@scope/utils/defined';\n"},
        {"packages/app/src/a.ts", "import { ifDefined } from '@scope/utils/defined';\n"},
        {"packages/app/src/b.ts", "import { ifDefined } from '@scope/utils';\nimport 'core';\n"},
        {"packages/app/src/c.ts", "import { ifDefined } from '@other/utils/defined';\n"}},
       "packages/utils/src/defined.ts",
       {"packages/app/src/a.ts", "packages/core/src/index.ts", "packages/utils/src/index.ts"},
       RiskLevel::Low});

  // Crates of a workspace: by their own name, renamed in Cargo.toml, inherited from the
  // workspace, and through "extern crate"; a registry crate of the same name is another crate.
  all.push_back({"rust workspace with a renamed dependency",
                 {{"Cargo.toml",
                   "[workspace]\nmembers = [\"crates/*\"]\n\n[workspace.dependencies]\n"
                   "my-util = { path = \"crates/util\" }\n"},
                  {"crates/util/Cargo.toml", "[package]\nname = \"my-util\"\n"},
                  {"crates/util/src/lib.rs", "pub mod text;\npub fn help() {}\n"},
                  {"crates/util/src/text.rs", "pub fn shout() {}\n"},
                  {"crates/util/tests/shout.rs", "use my_util::text::shout;\n"},
                  {"crates/app/Cargo.toml",
                   "[package]\nname = \"app\"\n\n[dependencies]\n"
                   "helpers = { package = \"my-util\", path = \"../util\" } # renamed\n"},
                  {"crates/app/src/main.rs", "use helpers::{help, text::shout};\n"},
                  {"crates/cli/Cargo.toml",
                   "[package]\nname = \"cli\"\n\n[dependencies.my-util]\nworkspace = true\n"},
                  {"crates/cli/src/main.rs", "extern crate my_util;\nuse ::my_util::text;\n"},
                  {"crates/other/Cargo.toml",
                   "[package]\nname = \"other\"\n\n[dependencies]\nmy-util = \"1\"\n"},
                  {"crates/other/src/lib.rs", "use my_util::text;\n"}},
                 "crates/util/src/text.rs",
                 {"crates/app/src/main.rs", "crates/cli/src/main.rs", "crates/util/src/lib.rs",
                  "crates/util/tests/shout.rs"},
                 RiskLevel::Low});
  return all;
}

TEST(ModuleDependents, EachRuleListsTheFilesThatImportTheChangedFile) {
  for (const auto& tree : trees()) testing::expectDependents(tree);
}

}  // namespace
}  // namespace nodrel::codeintel
