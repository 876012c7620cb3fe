// codeintel/imports/rust.h: Rust's import rule: a `use` path from `crate`, `self` or `super`
// names the module file of its longest part that is a module of the crate.
#pragma once

#include <memory>

#include "codeintel/imports/import_rule.h"

namespace nodrel::codeintel::imports {

std::unique_ptr<ImportRule> makeRustImportRule(const ProjectFiles& files);

}  // namespace nodrel::codeintel::imports
