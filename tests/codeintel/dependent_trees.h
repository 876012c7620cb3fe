// tests/codeintel/dependent_trees.h: a small source tree, the file changed in it, and the direct
// dependents and risk its impact must give, checked through the real parsers and ingestion.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "codeintel/code_ingestion_service.h"
#include "codeintel/impact.h"
#include "tests/support/temp_home.h"

namespace nodrel::testing {

struct DependentTree {
  std::string rule;
  std::map<std::string, std::string> files;
  std::string changed;
  std::vector<std::string> dependents;  // direct, in path order
  codeintel::RiskLevel risk = codeintel::RiskLevel::Low;
};

inline void expectDependents(const DependentTree& tree) {
  SCOPED_TRACE(tree.rule);
  TempHome home;
  TestDatabase database;
  const auto root = home.path() / "project";
  for (const auto& [path, text] : tree.files) {
    std::filesystem::create_directories((root / path).parent_path());
    std::ofstream(root / path) << text;
  }
  codeintel::CodeIngestionService service(database.db());
  service.writeQueue().sync([&] { return service.ingest(root.string()); });
  const auto report = codeintel::analyzeImpact(root.string(), {tree.changed}, database.db());
  EXPECT_EQ(report.directDependents, tree.dependents);
  EXPECT_EQ(report.riskLevel, tree.risk);
}

}  // namespace nodrel::testing
