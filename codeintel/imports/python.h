// codeintel/imports/python.h: Python's import rule: a dotted module path names a module file or
// a package's __init__.py, below the places an interpreter started in the project searches, or
// relative to the importer's package.
#pragma once

#include <memory>

#include "codeintel/imports/import_rule.h"

namespace nodrel::codeintel::imports {

std::unique_ptr<ImportRule> makePythonImportRule(const ProjectFiles& files);

}  // namespace nodrel::codeintel::imports
