// codeintel/file_dependents.h: the direct dependents of one file at a time from the whole edge
// graph of its project, for a caller that asks for every file of the project in turn (the
// inbound counts, the fragility scores and the stored impact graph of an ingestion run).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "codeintel/impact_edges.h"

namespace nodrel::codeintel {

// A dependent as Dependent, named by its number in the ProjectEdges it was found in.
struct NumberedDependent {
  std::uint32_t file = 0;
  bool imports = false;
  std::int64_t names = 0;
  friend bool operator==(const NumberedDependent&, const NumberedDependent&) = default;
};

// Answers as ProjectEdges::dependentsOf({id}, {{id, path}}), the same dependents in the same
// order with the same evidence, without its maps and copies: the marks one file's walk sets are
// kept, by file number, and cleared for the next. The edges must outlive the walk.
class FileDependentsWalk {
 public:
  explicit FileDependentsWalk(const ProjectEdges& edges);

  // The dependents of file `id`; `path` gives its scope when it has no edges. Valid until the
  // next call.
  const std::vector<NumberedDependent>& of(std::string_view id,
                                           std::optional<std::string_view> path);

 private:
  static constexpr std::uint32_t kUnmet = 0xFFFFFFFFu;
  static constexpr std::uint32_t kSelf = 0xFFFFFFFEu;

  // The file's entry among the dependents, made when it is first met; nothing for the file
  // whose dependents are walked.
  NumberedDependent* entry(std::uint32_t file, std::optional<std::uint32_t> self);

  const ProjectEdges& edges_;
  std::vector<NumberedDependent> found_;
  std::vector<std::uint32_t> slots_;  // by file number: its place in found_, kUnmet or kSelf
  std::vector<bool> references_;      // by file number: it references the walked file
  std::vector<std::uint32_t> met_;    // the files whose marks are set
};

}  // namespace nodrel::codeintel
