// Go's import rule: module paths, the standard library's folders and vendored copies.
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

// Each tree has two files of one stem in different folders, and a project file with the stem of
// an outside package: an import reaches the file it names, or none.
TEST(ImportResolution, GoImportsNameTheirModulesPackageDirectory) {
  testing::TempHome dir;
  const auto root = dir.path().string();
  write(dir.path() / "go.mod", "module example.com/app\n\ngo 1.19\n");
  write(dir.path() / "tools/go.mod", "module \"example.com/tools\" // nested\n");
  ImportResolver resolver(
      root, {"main.go", "fmtcmd/fmt.go", "util/util.go", "util/util_test.go", "util/strings.go",
             "internal/util/util.go", "tools/gen.go", "vendor/github.com/x/y/y.go"});
  expectResolves(resolver,
                 {{"main.go", "example.com/app/util", {"util/strings.go", "util/util.go"}},
                  {"main.go", "example.com/app/internal/util", {"internal/util/util.go"}},
                  {"main.go", "fmt", {}},
                  {"main.go", "strings", {}},
                  {"main.go", "github.com/x/y", {"vendor/github.com/x/y/y.go"}},
                  {"main.go", "github.com/other/util", {}},
                  {"tools/gen.go", "example.com/app/util", {}},
                  {"util/util.go", "example.com/app/util", {"util/strings.go"}}});
}

TEST(ImportResolution, TheStandardLibraryImportsByFolder) {
  testing::TempHome dir;
  write(dir.path() / "go.mod", "module std\n");
  write(dir.path() / "cmd/go.mod", "module cmd\n");
  ImportResolver resolver(
      dir.path().string(),
      {"fmt/print.go", "strings/strings.go", "cmd/go/internal/fmtcmd/fmt.go",
       "cmd/internal/base/base.go", "net/http/server.go", "vendor/golang.org/x/net/idna/idna.go"});
  expectResolves(
      resolver,
      {{"net/http/server.go", "fmt", {"fmt/print.go"}},
       {"net/http/server.go", "golang.org/x/net/idna", {"vendor/golang.org/x/net/idna/idna.go"}},
       {"cmd/go/internal/fmtcmd/fmt.go", "cmd/internal/base", {"cmd/internal/base/base.go"}},
       {"cmd/go/internal/fmtcmd/fmt.go", "strings", {"strings/strings.go"}},
       {"cmd/go/internal/fmtcmd/fmt.go", "fmt", {"fmt/print.go"}}});
}

}  // namespace
}  // namespace nodrel::codeintel
