// After an upgrade the hooks go on running the copy in ~/.nodrel/bin; `status` and
// `enable-hook` say so when that copy is another build than the program the user runs.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/temp_home.h"

namespace nodrel {
namespace {

namespace fs = std::filesystem;

TEST(HookProgram, StatusAndEnableHookWarnOnlyWhenTheHooksRunAnotherBuild) {
  testing::TempHome home;
  const fs::path installed = home.path() / ".nodrel" / "bin" / "nodrel";
  fs::create_directories(installed.parent_path());
  const fs::path self = testing::binaryPath("cli/nodrel");
  const std::string warning = "another version than this nodrel";

  struct Case {
    const char* what;
    void (*install)(const fs::path& self, const fs::path& installed);
    bool warned;
    bool runs = true;  // the installed program can be run at all
  };
  const Case cases[] = {
      {"a link to this program",
       [](const fs::path& from, const fs::path& to) { fs::create_symlink(from, to); }, false},
      {"a copy of this program",
       [](const fs::path& from, const fs::path& to) { fs::copy_file(from, to); }, false},
      {"an older build",
       [](const fs::path&, const fs::path& to) {
         std::ofstream(to) << "#!/bin/sh\necho 'nodrel 0.0.9'\n";
         fs::permissions(to, fs::perms::owner_all);
       },
       true},
      {"a file that cannot run, which the installer reports on its own",
       [](const fs::path&, const fs::path& to) { std::ofstream(to) << "not a program\n"; }, false,
       false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    fs::remove(installed);
    each.install(self, installed);
    const auto status = testing::runNodrel({"status"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.out.find("Warning  : the hooks run " + installed.string() + ", " + warning) !=
                  std::string::npos,
              each.warned)
        << status.out;
    const auto enable = testing::runNodrel({"enable-hook"});
    EXPECT_EQ(enable.err.find("nodrel enable-hook: warning: the hooks will run " +
                              installed.string() + ", " + warning) != std::string::npos,
              each.warned)
        << enable.err;
    // No confirmation for hooks that cannot run: the installer says so instead.
    EXPECT_EQ(enable.out.find("Hook installed.") != std::string::npos, each.runs) << enable.out;
    EXPECT_EQ(enable.err.find("the hooks were written to") != std::string::npos, !each.runs)
        << enable.err;
    EXPECT_EQ(enable.status, each.runs ? 0 : 1);
  }
}

}  // namespace
}  // namespace nodrel
