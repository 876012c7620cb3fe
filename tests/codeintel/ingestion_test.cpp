/*
 * Checks how file extensions map to languages and how a walk of a root collects source files. The
 * first test sends each extension through languageForExtension, upper case included. It also fixes
 * the sizes of the extension and skipped-directory lists. The second test builds a project with
 * many kinds of entries: sources, files without a language, hidden entries, skipped directories,
 * links leaving the root, a FIFO, and a directory named like a source file. It expects only the
 * regular source files inside the root, given back as relative names in a fixed order.
 */
#include "codeintel/ingestion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/support/temp_home.h"
#include "tests/support/test_text.h"

namespace nodrel::codeintel {
namespace {

using testing::writeFile;

namespace fs = std::filesystem;

// Turns each discovered path into a name relative to root with forward slashes, keeping the input
// order, so root/src/a.ts becomes "src/a.ts" and the expected list can be written as plain
// strings.
std::vector<std::string> relativeNames(const std::vector<fs::path>& files, const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.lexically_relative(root).generic_string());
  return names;
}

TEST(Ingestion, LanguageForExtension) {
  struct Case {
    std::string ext;
    std::optional<std::string> want;
  };
  // "SWIFT" gives "swift", so matching ignores case. "md" and the empty extension have no language
  // and must give nullopt rather than an empty string.
  const Case cases[] = {
      {"swift", "swift"},   {"SWIFT", "swift"},    {"ts", "typescript"}, {"tsx", "typescript"},
      {"js", "javascript"}, {"jsx", "javascript"}, {"kt", "kotlin"},     {"kts", "kotlin"},
      {"py", "python"},     {"go", "go"},          {"rs", "rust"},       {"html", "html"},
      {"htm", "html"},      {"css", "css"},        {"md", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    EXPECT_EQ(languageForExtension(c.ext), c.want);
  }
  // These sizes pin both lists, so adding or removing an entry makes this test fail until the
  // count here is updated with it.
  EXPECT_EQ(supportedSourceExtensions().size(), 11u);
  EXPECT_EQ(skippedDirectoryNames().size(), 6u);
}

TEST(Ingestion, DiscoversRegularSourceFilesOnly) {
  testing::TempHome home;
  const fs::path root = home.path() / "project";
  const fs::path outside = home.path() / "outside";
  // Every name missing from the expected list below shows a rule. README.md and noext have no
  // language. .env, .hidden.ts and .github/w.js are hidden. The entries under node_modules, build,
  // .build, DerivedData, Pods and .git are skipped. page.htm and build.gradle.kts are expected to
  // be left out, even though languageForExtension maps htm and kts.
  for (const char* path : {"App.SWIFT",
                           "src/a.ts",
                           "src/b.tsx",
                           "Build/gen.js",
                           "lib/x.py",
                           "lib/y.go",
                           "lib/z.rs",
                           "web/i.html",
                           "web/s.css",
                           "web/k.kt",
                           "web/c.jsx",
                           "noext",
                           "README.md",
                           "page.htm",
                           "build.gradle.kts",
                           ".env",
                           ".hidden.ts",
                           ".github/w.js",
                           "node_modules/p/i.js",
                           "build/out.js",
                           ".build/o.swift",
                           "DerivedData/d.swift",
                           "Pods/p.swift",
                           ".git/h.js",
                           "deep/er/still.py"}) {
    writeFile(root / path);
  }
  writeFile(outside / "secret.ts");
  writeFile(outside / "dir/inner.ts");
  // A file link whose target lies outside the root; its name src/link.ts must still be absent from
  // the result.
  fs::create_symlink(outside / "secret.ts", root / "src/link.ts");
  // A directory link to outside/dir; inner.ts behind it must not be reached through root/linked.
  fs::create_directory_symlink(outside / "dir", root / "linked");
  // A FIFO with a .js name is not a regular file and must not be listed. ASSERT stops the test if
  // it cannot be made, since the expectation below depends on it.
  ASSERT_EQ(mkfifo((root / "src/pipe.js").c_str(), 0600), 0);
  fs::create_directories(root / "folder.ts");  // a directory with a source-like name

  // The expected names are in byte order, so upper-case "App.SWIFT" and "Build/gen.js" come before
  // "deep/...". "Build/gen.js" is kept while "build/out.js" is dropped, so the skipped-name match
  // is case-sensitive.
  EXPECT_EQ(relativeNames(discoverSourceFiles(root), root),
            (std::vector<std::string>{"App.SWIFT", "Build/gen.js", "deep/er/still.py", "lib/x.py",
                                      "lib/y.go", "lib/z.rs", "src/a.ts", "src/b.tsx", "web/c.jsx",
                                      "web/i.html", "web/k.kt", "web/s.css"}));
  // A root that does not exist yields an empty list rather than an error.
  EXPECT_TRUE(discoverSourceFiles(home.path() / "missing").empty());
  // A regular file given as the root yields nothing, even though the file itself is a source file.
  EXPECT_TRUE(discoverSourceFiles(root / "App.SWIFT").empty());

  // The root itself may be a link: it is what the user named.
  fs::create_directory_symlink(root, home.path() / "alias");
  // Walking through the alias finds the same 12 files as walking the real root.
  EXPECT_EQ(discoverSourceFiles(home.path() / "alias").size(), 12u);
}

}  // namespace
}  // namespace nodrel::codeintel
