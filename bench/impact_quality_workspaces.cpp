// bench/impact_quality_workspaces.cpp: how right nodrel_get_impact's direct dependents are in a
// TypeScript workspace (several packages) and a Rust workspace (several crates), where most users
// of a file live in another package or crate. Asked of the real programs (`nodrel ingest`, then
// NodrelMCP over a pipe); NODREL_BENCH_NODREL and NODREL_BENCH_SERVER name another build's.
//
// Checkouts, fetched by nobody here: `--typescript DIR` and `--rust DIR` on the command line, or
// NODREL_BENCH_TS_WORKSPACES and NODREL_BENCH_RUST_WORKSPACES (colon-separated); each one that
// is absent is skipped.
//
// The truth is read from each ingested file's own text by rules of this program's own:
// - TypeScript and JavaScript: a file uses the file each of its import specifiers names
//   (`import … from`, `export … from`, `import "x"`, `import("x")`, `require("x")`, comments
//   left out). A relative specifier names the file as TypeScript finds it (the path itself, a
//   `.js` written for its `.ts`, the path with `.ts`, `.tsx`, `.js`, `.jsx`, or its folder's
//   `index`); a bare one goes through the `paths` of the nearest tsconfig.json (with the ones it
//   extends), else names a package of the tree (a package.json `name`): its `exports` entry for
//   the subpath (patterns too), its built file taken back to its source (`dist/x.mjs` is
//   `src/x.ts`), else the subpath below its `src/` or its folder.
// - Rust: each Cargo.toml with a [package] is a crate; its roots are src/lib.rs (or its [lib]
//   path), src/main.rs and each file of src/bin, tests, examples and benches. `mod x;` makes
//   x.rs or x/mod.rs (beside a root or a mod.rs, else in the folder named after the file) a
//   module of the crate, and the declaring file uses it; so does each file of the folder an
//   `automod::dir!` names. A path (`use` trees expanded, and
//   paths in code) that starts at `crate`, `self`, `super`, a child module or a workspace
//   crate the crate depends on (a dependency's key, `-` read as `_`, or the package itself from
//   its tests and examples) uses the file of the deepest module it names.
// Figures, pooled over the asked files (up to 40 with 1 to 25 users, evenly spaced in path
// order, and the 20 most used): precision = listed direct dependents that are true ones over
// all listed; recall = true dependents listed over the true ones, for files with at most 25
// users; and the files with 10 or more users rated "low". Targets: precision >= 0.9, recall >=
// 0.8, none rated "low".
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/impact_quality_rust.h"
#include "bench/impact_quality_support.h"
#include "bench/impact_quality_typescript.h"

int main(int argc, char** argv) {
  using namespace nodrel::bench::impact;
  std::vector<std::string> typescript, rust;
  auto addAll = [](std::vector<std::string>& into, const std::string& list) {
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ':');) {
      if (!item.empty()) into.push_back(item);
    }
  };
  addAll(typescript, fromEnv("NODREL_BENCH_TS_WORKSPACES", ""));
  addAll(rust, fromEnv("NODREL_BENCH_RUST_WORKSPACES", ""));
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--typescript") == 0) typescript.push_back(argv[i + 1]);
    if (std::strcmp(argv[i], "--rust") == 0) rust.push_back(argv[i + 1]);
  }
  if (typescript.empty()) std::printf("TypeScript workspace: skipped, none given\n");
  for (const auto& tree : typescript) typescriptEvaluation(fs::path(tree).lexically_normal());
  if (rust.empty()) std::printf("Rust workspace: skipped, none given\n");
  for (const auto& tree : rust) rustEvaluation(fs::path(tree).lexically_normal());
  return 0;
}
