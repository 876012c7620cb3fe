// Kotlin's import rule: a package is its files' "package" line, and a whole package imported
// names the files whose names the importer uses.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

#include "codeintel/import_resolution.h"
#include "tests/codeintel/imports/resolve_cases.h"

namespace nodrel::codeintel {
namespace {

using testing::Case;
using testing::expectResolves;
using testing::NameFacts;
using testing::names;
using testing::Paths;
using testing::write;

// A package is its files' "package" line, wherever their folders are; a whole package imported
// names only the files whose names the importer uses.
TEST(ImportResolution, KotlinPackagesByTheirLine) {
  const std::string client = "core/src/commonMain/kotlin/org/x/core/Client.kt";
  const std::string jvmClient = "core/src/jvmMain/kotlin/org/x/core/JvmClient.kt";
  const std::string unused = "core/src/main/kotlin/org/x/core/Unused.kt";
  const std::string annotation = "annotations/Inject.kt";
  const std::string main = "app/src/Main.kt";
  const std::string idle = "app/src/Idle.kt";
  const std::string injected = "app/src/Injected.kt";
  NameFacts facts;
  facts.declared = {{client, names({"Client", "connect"})},
                    {unused, names({"Unused"})},
                    {annotation, names({"Inject"})},
                    {main, names({"main"})}};
  facts.used = {{jvmClient, names({"Client"})},
                {main, names({"Client", "connect", "println"})},
                {injected, names({"Inject", "Client"})}};
  for (const auto& path : {client, jvmClient, unused}) facts.packages[path] = "org.x.core";
  for (const auto& path : {main, idle, injected}) facts.packages[path] = "org.x.app";
  facts.packages[annotation] = "org.x.ann";
  ImportResolver resolver("/p", {client, jvmClient, unused, annotation, main, idle, injected},
                          facts.declared, facts.used, facts.packages);
  expectResolves(resolver, {
                               {main, "org.x.core.*", {client}},
                               {idle, "org.x.core.*", {}},
                               {injected, "org.x.ann.Inject", {annotation}},
                               {injected, "org.x.core.Client.Companion", {client}},
                               {main, "org.x.core.Unused", {unused}},
                               {main, "kotlinx.coroutines.*", {}},
                               {main, "org.x.app.*", {}},
                           });
  EXPECT_EQ(resolver.usedWithoutImport(jvmClient), Paths{client});
  EXPECT_EQ(resolver.usedWithoutImport(client), Paths{});
  // Injected.kt uses Client without importing it, and org.x.app is not its package.
  EXPECT_EQ(resolver.usedWithoutImport(injected), Paths{});
}

}  // namespace
}  // namespace nodrel::codeintel
