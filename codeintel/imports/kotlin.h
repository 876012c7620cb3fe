// codeintel/imports/kotlin.h: Kotlin's import rule: `a.b.C` names the files of package a.b
// that declare C, `a.b.*` every file of the package; the files of one package see each other's
// names without an import.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "codeintel/imports/import_rule.h"

namespace nodrel::codeintel::imports {

// A Kotlin package's folder.
std::optional<std::string> kotlinScopeOf(std::string_view path);

std::unique_ptr<ImportRule> makeKotlinImportRule(const ProjectFiles& files);

}  // namespace nodrel::codeintel::imports
