#include "codeintel/imports/rust.h"

#include <cctype>

namespace nodrel::codeintel::imports {
namespace {

class RustImportRule : public ImportRule {
 public:
  explicit RustImportRule(const ProjectFiles& files) : files_(files) {}

  std::vector<std::string> resolve(const std::string& importer, std::string_view import) override;

 private:
  // Cargo builds each file directly inside src/bin as a binary crate of its own: it is the root
  // of its crate, so its own `mod x;` lies beside it and `crate::` starts from its folder, not
  // from the library's src/.
  static bool isBinaryRoot(const std::string& file) {
    const std::string directory = directoryOf(file);
    return fileNameOf(directory) == "bin" && fileNameOf(directoryOf(directory)) == "src";
  }

  std::string crateRoot(const std::string& importer) const {
    if (isBinaryRoot(importer)) return directoryOf(importer);
    // The nearest folder above the file that holds lib.rs or main.rs, else the nearest "src".
    std::optional<std::string> src;
    for (std::string directory = directoryOf(importer);; directory = directoryOf(directory)) {
      if (has(joined(directory, "lib.rs")) || has(joined(directory, "main.rs"))) return directory;
      if (!src && fileNameOf(directory) == "src") src = directory;
      if (directory.empty()) break;
    }
    return src.value_or(directoryOf(importer));
  }

  std::optional<std::string> moduleFile(const std::string& directory, bool crateRoot) const {
    if (crateRoot) {
      for (const char* name : {"lib.rs", "main.rs"}) {
        if (has(joined(directory, name))) return joined(directory, name);
      }
      return std::nullopt;
    }
    if (!directory.empty() && has(directory + ".rs")) return directory + ".rs";
    if (has(joined(directory, "mod.rs"))) return joined(directory, "mod.rs");
    return std::nullopt;
  }

  bool has(const std::string& path) const { return files_.has(path); }

  const ProjectFiles& files_;
};

std::vector<std::string> RustImportRule::resolve(const std::string& importer,
                                                 std::string_view import) {
  // "a::{b, c::d, self}" names each of a::b, a::c::d and a: every item may be a module.
  const auto group = import.starts_with("{") ? 0 : import.find("::{");
  if (group != std::string_view::npos && import.ends_with("}")) {
    const auto prefix = import.substr(0, group);
    const auto open = import.find('{', group);
    const auto inner = import.substr(open + 1, import.size() - open - 2);
    std::vector<std::string> found;
    std::size_t depth = 0, start = 0;
    for (std::size_t i = 0; i <= inner.size(); ++i) {
      if (i < inner.size() && inner[i] == '{') ++depth;
      if (i < inner.size() && inner[i] == '}' && depth > 0) --depth;
      if (i < inner.size() && (inner[i] != ',' || depth > 0)) continue;
      auto item = inner.substr(start, i - start);
      while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front()))) {
        item.remove_prefix(1);
      }
      while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back()))) {
        item.remove_suffix(1);
      }
      start = i + 1;
      if (item.empty()) continue;
      std::string path(prefix);
      if (item != "self") {
        if (!path.empty()) path += "::";
        path += item;
      }
      if (path.empty()) continue;
      auto more = resolve(importer, path);
      found.insert(found.end(), more.begin(), more.end());
    }
    return found;
  }
  auto parts = split(import, "::");
  // "{A, B}" and "*" name items of the module before them.
  while (!parts.empty() &&
         (parts.back().empty() || parts.back().front() == '{' || parts.back() == "*")) {
    parts.pop_back();
  }
  if (parts.empty()) return {};
  const std::string crate = crateRoot(importer);
  std::string base;
  std::size_t next = 1;
  if (parts[0] == "crate") {
    base = crate;
  } else if (parts[0] == "self" || parts[0] == "super") {
    // A file's own children live in the folder of its name, unless it is mod.rs or a root.
    const auto stem = stemOf(importer);
    base = directoryOf(importer);
    const bool root = base == crate && (stem == "lib" || stem == "main" || isBinaryRoot(importer));
    if (stem != "mod" && !root) {
      base = joined(base, stem);
    }
    next = parts[0] == "self" ? 1 : 0;
    for (; next < parts.size() && parts[next] == "super"; ++next) {
      if (base == crate) return {};
      base = directoryOf(base);
    }
  } else {
    return {};  // another crate
  }
  // The longest module path that names a file; what follows it names items inside.
  for (std::size_t end = parts.size(); end >= next; --end) {
    std::string directory = base;
    bool valid = true;
    for (std::size_t i = next; i < end; ++i) {
      if (!isIdentifier(parts[i])) {
        valid = false;
        break;
      }
      directory = joined(directory, parts[i]);
    }
    if (valid) {
      if (auto file = moduleFile(directory, end == next && directory == crate)) return {*file};
    }
    if (end == next) break;
  }
  return {};
}

}  // namespace

std::unique_ptr<ImportRule> makeRustImportRule(const ProjectFiles& files) {
  return std::make_unique<RustImportRule>(files);
}

}  // namespace nodrel::codeintel::imports
