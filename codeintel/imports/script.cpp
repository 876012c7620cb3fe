#include "codeintel/imports/script.h"

namespace nodrel::codeintel::imports {
namespace {

class ScriptImportRule : public ImportRule {
 public:
  ScriptImportRule(const ProjectFiles& files, bool tryExtensions)
      : files_(files), tryExtensions_(tryExtensions) {}

  std::vector<std::string> resolve(const std::string& importer, std::string_view import) override {
    // Bare specifiers name packages; URLs and absolute paths lie outside the tree.
    const bool relative =
        import == "." || import == ".." || import.starts_with("./") || import.starts_with("../");
    const bool markupRelative = !tryExtensions_ && import.find("://") == std::string_view::npos &&
                                !import.starts_with("/") && !import.starts_with("data:");
    if (!relative && !markupRelative) return {};
    auto cut = import.find_first_of("?#");
    auto path = normalised(joined(directoryOf(importer), import.substr(0, cut)));
    if (!path) return {};
    if (!path->empty() && files_.has(*path) && (!tryExtensions_ || !extensionOf(*path).empty())) {
      return {*path};
    }
    if (!tryExtensions_) return {};
    std::vector<std::string> candidates;
    const auto extension = extensionOf(*path);
    if (extension == "js" || extension == "jsx" || extension == "mjs" || extension == "cjs") {
      // Compiled output is written as the import: its source is the .ts beside it.
      const std::string stem = path->substr(0, path->size() - extension.size() - 1);
      for (const char* suffix : {".ts", ".tsx", ".d.ts"}) candidates.push_back(stem + suffix);
    }
    for (const char* suffix : {".ts", ".tsx", ".js", ".jsx", ".d.ts"}) {
      candidates.push_back(*path + suffix);
    }
    for (const char* index : {"index.ts", "index.tsx", "index.js", "index.jsx", "index.d.ts"}) {
      candidates.push_back(joined(*path, index));
    }
    for (const auto& candidate : candidates) {
      if (files_.has(candidate)) return {candidate};
    }
    return {};
  }

 private:
  const ProjectFiles& files_;
  bool tryExtensions_;
};

}  // namespace

std::unique_ptr<ImportRule> makeScriptImportRule(const ProjectFiles& files) {
  return std::make_unique<ScriptImportRule>(files, true);
}

std::unique_ptr<ImportRule> makeMarkupImportRule(const ProjectFiles& files) {
  return std::make_unique<ScriptImportRule>(files, false);
}

}  // namespace nodrel::codeintel::imports
