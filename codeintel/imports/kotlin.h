// codeintel/imports/kotlin.h: Kotlin's import rule: `a.b.C` names the files of package a.b
// that declare C, `a.b.*` those files of the package that declare a name the importer uses; the
// files of one package (its "package" line, wherever their folders are) see each other's names
// without an import.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "codeintel/imports/import_rule.h"

namespace nodrel::codeintel::imports {

// The folder of a Kotlin file, where impact still matches a file's edges to the names its
// folder-mates declare; the package itself, which its "package" line tells wherever the folder,
// is linked by the import rule.
std::optional<std::string> kotlinScopeOf(std::string_view path);

std::unique_ptr<ImportRule> makeKotlinImportRule(const ProjectFiles& files);

}  // namespace nodrel::codeintel::imports
