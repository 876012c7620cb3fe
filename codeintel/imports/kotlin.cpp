/*
 * Resolves Kotlin imports by package and declared name, and links the names a file uses to the
 * other files of its own package. Both paths go through a ScopedNames index, built on first use
 * from the .kt and .kts files and keyed by their package line. A file with no recorded package
 * falls under the empty package.
 */
#include "codeintel/imports/kotlin.h"

#include <algorithm>
#include <optional>

#include "codeintel/imports/scoped_names.h"

namespace nodrel::codeintel::imports {
namespace {

class KotlinImportRule : public ImportRule {
 public:
  explicit KotlinImportRule(const ProjectFiles& files) : files_(files) {}

  std::vector<std::string> resolve(const std::string& importer, std::string_view import) override {
    auto parts = split(import, ".");
    // split always returns at least one part, so back() is safe even for empty text; "a.b.*"
    // leaves parts a and b.
    const bool everything = parts.back() == "*";
    if (everything) parts.pop_back();
    // A bare "*" leaves no package to look in.
    if (parts.empty()) return {};
    auto packageOf = [&](std::size_t count) {
      std::string package;
      for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) package += '.';
        package += parts[i];
      }
      return package;
    };
    if (everything)
      return scopes().declaringAny(packageOf(parts.size()), files_.usedBy(importer), importer);
    // `a.b.C` and `a.b.C.Inner` both name C of package a.b: the longest package that holds a
    // file declaring the next name wins; a file named after it stands in for one whose
    // declarations were not read.
    std::vector<std::string> found;
    // For "a.b.C.Inner" this first tries package a.b.C with name Inner, then package a.b with name
    // C. A one-part import such as "C" never enters the loop and names nothing.
    for (std::size_t count = parts.size() - 1; count >= 1; --count) {
      const std::string package = packageOf(count);
      const std::string name(parts[count]);
      found = scopes().declaring(package, name);
      if (found.empty()) {
        for (const auto& path : scopes().filesOf(package)) {
          if (stemOf(path) == name) found.push_back(path);
        }
      }
      // The first package with a match wins, and a count of 1 is the shortest package left to try.
      if (!found.empty() || count == 1) break;
    }
    return found;
  }

  std::vector<std::string> usedWithoutImport(const std::string& user) override {
    // The user's package comes from its recorded package line, not from its folder.
    return scopes().declaringAny(packageOf(user), files_.usedBy(user), user);
  }

 private:
  std::string packageOf(const std::string& path) const {
    auto it = files_.packages.find(path);
    return it == files_.packages.end() ? std::string() : it->second;
  }

  const ScopedNames& scopes() {
    // Built once and reused by every later resolve and usedWithoutImport call.
    if (!scopes_) {
      scopes_ = scopeProjectFiles(files_, [this](const std::string& path) {
        const auto extension = extensionOf(path);
        // Files that are not Kotlin get no package here.
        return extension == "kt" || extension == "kts" ? std::optional(packageOf(path))
                                                       : std::nullopt;
      });
    }
    return *scopes_;
  }

  const ProjectFiles& files_;
  std::optional<ScopedNames> scopes_;
};

}  // namespace

std::unique_ptr<ImportRule> makeKotlinImportRule(const ProjectFiles& files) {
  return std::make_unique<KotlinImportRule>(files);
}

}  // namespace nodrel::codeintel::imports
