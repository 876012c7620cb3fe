// codeintel/imports/swift.h: Swift's rule: `import M` names the module M, whose files the
// importer sees; the files of one module see each other's names without an import. Either way
// a file depends on the files that declare the names it uses.
#pragma once

#include <memory>

#include "codeintel/imports/import_rule.h"

namespace nodrel::codeintel::imports {

std::unique_ptr<ImportRule> makeSwiftImportRule(const ProjectFiles& files);

}  // namespace nodrel::codeintel::imports
