// codeintel/imports/kotlin.h: Kotlin's import rule: `a.b.C` names the files of package a.b
// that declare C, `a.b.*` those files of the package that declare a name the importer uses; the
// files of one package (its "package" line, wherever their folders are) see each other's names
// without an import.
#pragma once

#include <memory>

#include "codeintel/imports/import_rule.h"

namespace nodrel::codeintel::imports {

std::unique_ptr<ImportRule> makeKotlinImportRule(const ProjectFiles& files);

}  // namespace nodrel::codeintel::imports
