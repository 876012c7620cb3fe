// codeintel/imports/script.h: the import rule of TypeScript and JavaScript (a relative specifier
// names a file, with the extensions and index files Node and the compiler try) and of HTML and
// CSS (a relative URL names the file at that path).
#pragma once

#include <memory>

#include "codeintel/imports/import_rule.h"

namespace nodrel::codeintel::imports {

std::unique_ptr<ImportRule> makeScriptImportRule(const ProjectFiles& files);
std::unique_ptr<ImportRule> makeMarkupImportRule(const ProjectFiles& files);

}  // namespace nodrel::codeintel::imports
