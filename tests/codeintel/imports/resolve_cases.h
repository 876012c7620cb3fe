// tests/codeintel/imports/resolve_cases.h: a table of imports and the files each names, checked
// against an ImportResolver; the names files declare and use; and writing a file of a test tree.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <unordered_map>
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

inline codeintel::imports::NameSet names(std::initializer_list<const char*> list) {
  return {list.begin(), list.end()};
}

// What ingestion would hand a rule that matches names: by path, the names each file declares
// and uses, and its package.
struct NameFacts {
  codeintel::imports::NamesByPath declared, used;
  std::unordered_map<std::string, std::string> packages;
};

inline void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

}  // namespace nodrel::testing
