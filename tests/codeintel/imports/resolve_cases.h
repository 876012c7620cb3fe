// tests/codeintel/imports/resolve_cases.h: a table of imports and the files each names, checked
// against an ImportResolver; and writing a file of a test tree.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codeintel/import_resolution.h"

namespace nodrel::testing {

using Paths = std::vector<std::string>;

struct Case {
  std::string importer, import;
  Paths want;
};

inline void expectResolves(codeintel::ImportResolver& resolver, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.importer + " imports " + c.import);
    EXPECT_EQ(resolver.resolve(c.importer, c.import), c.want);
  }
}

inline void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

}  // namespace nodrel::testing
