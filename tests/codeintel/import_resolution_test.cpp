/*
 * Checks that imports parsed from Go, TypeScript and Rust source by parseSourceFile, then passed
 * to ImportResolver::resolve, reach the expected repository files. Each case parses its text,
 * resolves every import against the importer's path, pools and sorts the results, and compares
 * them with the expected list. Imports the cases expect to add nothing include fmt, react,
 * std::fmt and the undeclared mod missing.
 */
#include "codeintel/import_resolution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "codeintel/source_parser.h"
#include "tests/codeintel/imports/resolve_cases.h"
#include "tests/support/temp_home.h"

namespace nodrel::codeintel {
namespace {

using testing::Paths;
using testing::write;

// What a user's file says, parsed and resolved as ingestion does: each written form of an import
// reaches the file it names.
TEST(ImportResolution, ParsedImportFormsReachTheirFiles) {
  testing::TempHome dir;
  // The Go imports carry this module path as their prefix; the test expects example.com/app/a to
  // reach a/a.go.
  write(dir.path() / "go.mod", "module example.com/app\n");
  ImportResolver resolver(
      dir.path().string(),
      {"main.go", "a/a.go", "b/b.go", "c/c.go", "d/d.go", "web/app.ts", "web/a.ts", "web/b.ts",
       "web/c/index.ts", "web/d.js", "web/e.ts", "src/lib.rs", "src/net.rs", "src/net/tcp.rs",
       "src/util/mod.rs", "src/fmt.rs"});
  const struct {
    const char* importer;
    const char* language;
    const char* source;
    Paths want;
  } cases[] = {
      {"main.go",
       "go",
       "package main\n\nimport x \"example.com/app/a\"\nimport (\n\t. \"example.com/app/b\"\n"
       "\t_ \"example.com/app/c\"\n\ty \"example.com/app/d\"\n\t\"fmt\"\n)\n",
       {"a/a.go", "b/b.go", "c/c.go", "d/d.go"}},
      {"web/app.ts",
       "typescript",
       "import {\n  x,\n  y,\n} from './a';\nexport * from './b.js';\nexport { z } from './c';\n"
       "import './d';\nimport type { T } from './e';\nimport React from 'react';\n",
       {"web/a.ts", "web/b.ts", "web/c/index.ts", "web/d.js", "web/e.ts"}},
      {"src/lib.rs",
       "rust",
       "pub mod net;\nmod util;\nmod missing;\nuse std::fmt;\n",
       {"src/net.rs", "src/util/mod.rs"}},
      {"src/net.rs",
       "rust",
       "mod tcp;\nuse crate::{fmt, util::Thing};\n",
       {"src/fmt.rs", "src/net/tcp.rs", "src/util/mod.rs"}},
  };
  for (const auto& c : cases) {
    // Failure messages name the importer, so a mismatch points at its case.
    SCOPED_TRACE(c.importer);
    Paths found;
    for (const auto& import : parseSourceFile(c.source, c.language).imports) {
      auto files = resolver.resolve(c.importer, import);
      found.insert(found.end(), files.begin(), files.end());
    }
    // Sorting makes the check independent of import order; for src/net.rs, tcp is imported before
    // fmt.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.want);
  }
}

}  // namespace
}  // namespace nodrel::codeintel
