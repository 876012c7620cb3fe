// Go trees ingested with the real parser: who depends on a file follows from the names each
// file uses, in its own package and through the imports that resolve by each layout's rule.
#include <gtest/gtest.h>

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
  // Same package: the files that use the interface, not the one that uses nothing of it.
  Tree samePackage{"same package",
                   {{"go.mod", "module example.com/lib\n\ngo 1.19\n"},
                    {"store.go",
                     "package lib\n\n// Store keeps values.\ntype Store interface {\n"
                     "\tGet(key string) string\n}\n\nvar ErrMissing = 1\n"},
                    {"helper.go", "package lib\n\nfunc helper() int { return 2 } // Store\n"},
                    {"store_test.go",
                     "package lib\n\nimport \"testing\"\n\n"
                     "func TestStore(t *testing.T) { var s Store; _ = s }\n"}},
                   "store.go",
                   {},
                   RiskLevel::Medium};
  for (int i = 0; i < 6; ++i) {
    const auto name = "use" + std::to_string(i) + ".go";
    samePackage.files[name] = "package lib\n\nfunc Use" + std::to_string(i) +
                              "(s Store) string { return s.Get(\"k\") }\n";
    samePackage.dependents.push_back(name);
  }
  samePackage.dependents.insert(samePackage.dependents.begin(), "store_test.go");
  all.push_back(samePackage);

  // An importer depends on the files of the package whose names it uses, under any alias.
  all.push_back({"importer uses another file of the package",
                 {{"go.mod", "module example.com/app\n"},
                  {"store/store.go",
                   "package store\n\ntype Store struct{}\n\n"
                   "func New() *Store { return &Store{} }\n"},
                  {"store/cache.go", "package store\n\ntype Cache struct{}\n"},
                  {"cmd/main.go",
                   "package main\n\nimport \"example.com/app/store\"\n\n"
                   "func main() { _ = store.New() }\n"},
                  {"cmd/other.go",
                   "package main\n\nimport st \"example.com/app/store\"\n\n"
                   "var cache st.Cache\n"}},
                 "store/cache.go",
                 {"cmd/other.go"},
                 RiskLevel::Low});

  // GOPATH: no go.mod; imports resolve below the src/ folders above the importer.
  all.push_back(
      {"no go.mod",
       {{"src/example.com/util/util.go", "package util\n\nfunc Help() {}\n"},
        {"src/example.com/app/main.go",
         "package main\n\nimport \"example.com/util\"\n\n"
         "func main() { util.Help() }\n"},
        {"src/example.com/app/quiet.go", "package main\n\nimport _ \"example.com/util\"\n"}},
       "src/example.com/util/util.go",
       {"src/example.com/app/main.go"},
       RiskLevel::Low});

  // Nested modules: the client's replace names the API module's folder.
  all.push_back(
      {"nested modules with replace",
       {{"api/go.mod", "module example.com/api\n"},
        {"api/types/types.go", "package types\n\ntype Request struct{}\n"},
        {"client/go.mod",
         "module example.com/client\n\nrequire example.com/api v1.2.0\n\n"
         "replace (\n\texample.com/api v1.2.0 => ../api // local\n)\n"},
        {"client/call.go",
         "package client\n\nimport \"example.com/api/types\"\n\n"
         "func Call(r types.Request) {}\n"},
        {"tool/go.mod", "module example.com/tool\n\nrequire example.com/api v1.2.0\n"},
        {"tool/vendor/example.com/api/types/types.go", "package types\n\ntype Request struct{}\n"},
        {"tool/main.go",
         "package main\n\nimport \"example.com/api/types\"\n\n"
         "var r types.Request\n"}},
       "api/types/types.go",
       {"client/call.go"},
       RiskLevel::Low});

  // A workspace: the modules its go.work uses see one another without a replace; a module it
  // does not use is none of them, and a workspace's replace names a folder.
  Tree workspace{
      "go.work workspace",
      {{"go.work",
        "go 1.19\n\nuse (\n\t./api // the API\n\t./client\n)\nuse ./tool\n\n"
        "replace example.com/shared => ./third_party/shared\n"},
       {"api/go.mod", "module example.com/api\n"},
       {"api/types/types.go", "package types\n\ntype Request struct{}\n"},
       {"client/go.mod", "module example.com/client\n\nrequire example.com/api v1.2.0\n"},
       {"client/call.go",
        "package client\n\nimport \"example.com/api/types\"\n\n"
        "func Call(r types.Request) {}\n"},
       {"tool/go.mod", "module example.com/tool\n"},
       {"tool/main.go",
        "package main\n\nimport (\n\t\"example.com/api/types\"\n\t\"example.com/shared\"\n)\n\n"
        "var r types.Request\nvar s shared.Thing\n"},
       {"third_party/shared/go.mod", "module example.com/shared\n"},
       {"third_party/shared/thing.go", "package shared\n\ntype Thing struct{}\n"},
       {"old/go.mod", "module example.com/old\n"},
       {"old/use.go", "package old\n\nimport \"example.com/api/types\"\n\nvar r types.Request\n"}},
      "api/types/types.go",
      {"client/call.go", "tool/main.go"},
      RiskLevel::Low};
  all.push_back(workspace);
  workspace.rule = "go.work replace";
  workspace.changed = "third_party/shared/thing.go";
  workspace.dependents = {"tool/main.go"};
  all.push_back(workspace);

  // Package-level variables, constants (an iota list) and grouped types are names of the file
  // that declares them, in its package and through an import; a local of the same spelling, a
  // comment and a string are no use.
  all.push_back(
      {"variables, constants and grouped types",
       {{"go.mod", "module example.com/m\n"},
        {"lib/mode.go",
         "package lib\n\nimport \"errors\"\n\nvar ErrClosed = errors.New(\"closed\")\n\n"
         "type (\n\tMode int\n\tOpener interface {\n\t\tOpen() error\n\t}\n)\n\n"
         "const (\n\tModeRead Mode = iota\n\tModeWrite\n)\n"},
        {"lib/open.go", "package lib\n\nfunc open() Mode { return ModeWrite }\n"},
        {"lib/quiet.go",
         "package lib\n\n// ModeWrite is not used here.\nfunc quiet() string {\n"
         "\tvar s = \"ErrClosed\"\n\treturn s\n}\n"},
        {"cmd/main.go",
         "package main\n\nimport \"example.com/m/lib\"\n\nfunc main() { panic(lib.ErrClosed) }\n"},
        {"cmd/open.go", "package main\n\nimport \"example.com/m/lib\"\n\nvar o lib.Opener\n"}},
       "lib/mode.go",
       {"cmd/main.go", "cmd/open.go", "lib/open.go"},
       RiskLevel::Low});
  return all;
}

TEST(GoDependents, EachRuleListsTheFilesThatUseTheChangedFile) {
  for (const auto& tree : trees()) testing::expectDependents(tree);
}

// A warning counts the files that use the file: 21 of its package, not the importers of the
// package that use only its other files, nor the files that merely mention its name.
TEST(GoDependents, AWarningCountsTheFilesThatUseTheFile) {
  testing::TempHome home;
  testing::TestDatabase database;
  const auto root = home.path() / "project";
  std::map<std::string, std::string> files = {
      {"go.mod", "module example.com/m\n"},
      {"base/base.go", "package base\n\ntype Base struct{}\n"},
      {"lib/hub.go",
       "package lib\n\nimport \"example.com/m/base\"\n\n"
       "type Hub struct{ b base.Base }\n"},
      {"lib/other.go", "package lib\n\nfunc Other() {}\n"}};
  for (int i = 0; i < 21; ++i) {
    files["lib/use" + std::to_string(i) + ".go"] =
        "package lib\n\nfunc Use" + std::to_string(i) + "(h *Hub) {}\n";
  }
  for (int i = 0; i < 6; ++i) {
    files["app/a" + std::to_string(i) + ".go"] =
        "package app\n\nimport \"example.com/m/lib\"\n\n// Hub\nvar x = lib.Other\n";
  }
  for (const auto& [path, text] : files) {
    std::filesystem::create_directories((root / path).parent_path());
    std::ofstream(root / path) << text;
  }
  CodeIngestionService service(database.db());
  service.writeQueue().sync([&] { return service.ingest(root.string()); });
  const auto report = analyzeImpact(root.string(), {"base/base.go"}, database.db());
  EXPECT_EQ(report.directDependents, Paths{"lib/hub.go"});
  EXPECT_EQ(report.highImpactWarnings,
            std::vector<std::string>{
                "lib/hub.go has 21 inbound dependencies — high-impact file, review carefully"});
  EXPECT_EQ(analyzeImpact(root.string(), {"lib/hub.go"}, database.db()).blastRadius, 21);
}

}  // namespace
}  // namespace nodrel::codeintel
