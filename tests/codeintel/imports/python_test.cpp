// Python's import rule.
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

// Relative imports count dots from the importer's package: in app/sub/views.py, "." is app/sub
// itself, meaning its __init__.py, and "..util" climbs one package to app/util.py. Absolute names
// resolve from the tree's roots, src/ among them, so "tool.run" reaches src/tool/run.py. Yet
// "util" and "typing" expect nothing even though lib/util.py and lib/compat/typing.py exist, and
// "....deep" from top.py climbs above the root to nothing.
TEST(ImportResolution, PythonModulesFromTheRootsAndRelativeToThePackage) {
  ImportResolver resolver(
      "/p", {"app/__init__.py", "app/globals.py", "app/util.py", "app/sub/__init__.py",
             "app/sub/views.py", "lib/util.py", "lib/compat/typing.py", "src/tool/__init__.py",
             "src/tool/run.py", "top.py"});
  expectResolves(resolver, {{"app/sub/views.py", ".", {"app/sub/__init__.py"}},
                            {"app/sub/views.py", "..globals", {"app/globals.py"}},
                            {"app/sub/views.py", "..util", {"app/util.py"}},
                            {"app/util.py", ".globals", {"app/globals.py"}},
                            {"app/util.py", "app.sub.views", {"app/sub/views.py"}},
                            {"app/util.py", "app.sub", {"app/sub/__init__.py"}},
                            {"app/util.py", "tool.run", {"src/tool/run.py"}},
                            {"app/util.py", "top", {"top.py"}},
                            {"app/util.py", "typing", {}},
                            {"app/util.py", "util", {}},
                            {"top.py", "....deep", {}}});
}

}  // namespace
}  // namespace nodrel::codeintel
