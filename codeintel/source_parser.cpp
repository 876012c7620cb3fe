/*
 * Hands parsing to the named language's parser and returns an empty ParsedFile when it has none.
 */
#include "codeintel/source_parser.h"

#include "codeintel/languages.h"

namespace nodrel::codeintel {

ParsedFile parseSourceFile(std::string_view content, std::string_view language) {
  const auto* known = languageNamed(language);
  if (!known || !known->parse) return {};
  return known->parse(content);
}

}  // namespace nodrel::codeintel
