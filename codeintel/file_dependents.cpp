#include "codeintel/file_dependents.h"

#include "codeintel/import_resolution.h"

namespace nodrel::codeintel {

FileDependentsWalk::FileDependentsWalk(const ProjectEdges& edges)
    : edges_(edges), slots_(edges.fileCount(), kUnmet), references_(edges.fileCount(), false) {}

NumberedDependent* FileDependentsWalk::entry(std::uint32_t file,
                                             std::optional<std::uint32_t> self) {
  auto& slot = slots_[file];
  if (slot == kUnmet) {
    met_.push_back(file);
    if (file == self) {
      slot = kSelf;
    } else {
      slot = static_cast<std::uint32_t>(found_.size());
      found_.push_back(NumberedDependent{file});
    }
  }
  return slot == kSelf ? nullptr : &found_[slot];
}

const std::vector<NumberedDependent>& FileDependentsWalk::of(std::string_view id,
                                                             std::optional<std::string_view> path) {
  for (auto file : met_) {
    slots_[file] = kUnmet;
    references_[file] = false;
  }
  met_.clear();
  found_.clear();

  const auto self = edges_.numberOf(id);
  // Numbers stand for scopes; a scope no file with edges has matches none.
  std::uint32_t scope = ProjectEdges::kNoScope;
  if (self) {
    scope = edges_.scopeNumbers_[*self];
  } else if (path) {
    if (auto text = implicitScopeOf(*path)) {
      auto it = edges_.scopeIndex_.find(*text);
      if (it != edges_.scopeIndex_.end()) scope = it->second;
    }
  }

  for (auto file : edges_.referencing(id)) {
    if (auto* dependent = entry(file, self)) {
      dependent->imports = true;
      ++dependent->names;
      references_[file] = true;
    }
  }
  // A user of a name the file declares depends on it where it can see the declaration: through
  // a reference to the file, or in the file's implicit scope.
  if (auto declared = edges_.declaredTargets_.find(id); declared != edges_.declaredTargets_.end()) {
    for (auto target : declared->second) {
      for (auto file : edges_.filesByTarget(target)) {
        const bool visible = references_[file] || (scope != ProjectEdges::kNoScope &&
                                                   edges_.scopeNumbers_[file] == scope);
        if (!visible) continue;
        if (auto* dependent = entry(file, self)) ++dependent->names;
      }
    }
  }
  return found_;
}

}  // namespace nodrel::codeintel
