// codeintel/imports/config_files.h: the build and package files an import rule reads beside the
// sources (package.json, tsconfig.json, Cargo.toml): where they may lie, reading one, and the
// lenient JSON the TypeScript compiler accepts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "codeintel/imports/import_rule.h"

namespace nodrel::codeintel::imports {

// Every folder that holds a project file or lies above one, the root ("") among them, in path
// order. A package's or a crate's manifest lies in such a folder; folders discovery skipped
// (node_modules, target) hold no project file and are never looked into.
std::vector<std::string> projectFolders(const ProjectFiles& files);

// The text of the file at `relative` below the project's root; nothing when it is missing,
// unreadable or larger than any manifest.
std::optional<std::string> readProjectFile(const ProjectFiles& files, const std::string& relative);

// JSON with comments ("//", "/* */") and trailing commas, as tsconfig.json allows; nothing when
// it is still no JSON. Objects keep their keys in the order written, as conditions are tried.
std::optional<nlohmann::ordered_json> parseLenientJson(std::string_view text);

}  // namespace nodrel::codeintel::imports
