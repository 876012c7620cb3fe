// codeintel/languages.h: the one table of the languages ingestion reads: for each, its name,
// its file extensions, its parser, the scope whose files see each other's names without an
// import, and its import rule.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codeintel/imports/import_rule.h"
#include "codeintel/parsed_file.h"

namespace nodrel::codeintel {

struct Language {
  std::string_view name;
  // Lower case. Discovery yields files with `extensions`; `alsoRecognised` are named by the
  // language when met, but not looked for.
  std::vector<std::string_view> extensions;
  std::vector<std::string_view> alsoRecognised;
  ParsedFile (*parse)(std::string_view content) = nullptr;
  // The scope whose files see one another's declarations without an import, as far as a path
  // tells it, as a text equal for exactly the files of one scope; nullptr where every use of
  // another file goes through an import, or where a path does not tell it (a Swift module): that
  // language's import rule then links the uses within the scope.
  std::optional<std::string> (*scopeOf)(std::string_view path) = nullptr;
  // What the language's imports name; nullptr where no import names a project file.
  std::unique_ptr<imports::ImportRule> (*makeImportRule)(const imports::ProjectFiles&) = nullptr;
  // Whether its parser records the names a file uses (ParsedFile::usedNames): its files then
  // reference the files that declare what they use, in their scope or through an import, and
  // an import that nothing of the file uses references nothing.
  bool linksUsedNames = false;
};

// Every language, in a fixed order.
const std::vector<Language>& languages();

// The language of an extension (any case), or nullptr.
const Language* languageOfExtension(std::string_view extension);
// The language of a path by its extension, or nullptr.
const Language* languageOfPath(std::string_view path);
// The language of an exact name, or nullptr.
const Language* languageNamed(std::string_view name);

}  // namespace nodrel::codeintel
