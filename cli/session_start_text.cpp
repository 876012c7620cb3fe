/*
 * Builds the Markdown text printed at session start: a header with the project, its stored counts,
 * the server's tools and other known projects; a context block that shows recalled memories in
 * three tiers of shrinking detail; and an index of top-level nodes with their token costs. The
 * helpers in the unnamed namespace shorten memory bodies by counting and cutting graphemes.
 * Captured exchanges go through capture's preview functions first and fall back to plain
 * truncation. Each renderer stands alone and takes data already fetched.
 */
#include "cli/session_start_text.h"

#include <string_view>

#include "capture/exchange_preview.h"
#include "platform/text.h"
#include "store/memory.h"

namespace nodrel::cli {
namespace {

constexpr std::string_view kToolNames =
    "nodrel_audit_log, nodrel_expand_node, nodrel_get_context, nodrel_get_impact, "
    "nodrel_get_index, nodrel_get_skills, nodrel_ingest_project, nodrel_list_tasks, "
    "nodrel_match_conditions, nodrel_promote_skill, nodrel_report_build_failure, "
    "nodrel_report_test_failure, nodrel_save_context, nodrel_save_correction, "
    "nodrel_save_standing_instruction";

// Text within the limit comes back whole; otherwise limit − 3 graphemes plus "..." keep the result
// at exactly `limit`, e.g. 120 graphemes at limit 100 give 97 plus "...".
std::string truncated(const std::string& text, std::size_t limit) {
  if (platform::graphemeCount(text) <= limit) return text;
  return platform::graphemePrefix(text, limit - 3) + "...";
}

std::string firstSentence(const std::string& body) {
  // The first '.', '!' or '?' ends the sentence and is kept, so "Use X. Then Y" gives "Use X.";
  // with no such mark the whole body is used before the 100-grapheme cap.
  const std::size_t end = body.find_first_of(".!?");
  return truncated(end == std::string::npos ? body : body.substr(0, end + 1), 100);
}

// Splits on single spaces only; empty pieces from runs of spaces are skipped and not counted, so
// "a  b c" yields "a b c".
std::string firstFiveWords(const std::string& body) {
  std::string words;
  int taken = 0;
  std::size_t start = 0;
  while (taken < 5 && start < body.size()) {
    std::size_t end = body.find(' ', start);
    if (end == std::string::npos) end = body.size();
    if (end > start) {
      if (taken++ > 0) words += ' ';
      words.append(body, start, end - start);
    }
    // When no space remains, end is body.size(), so start passes the end and the loop stops.
    start = end + 1;
  }
  return words;
}

// A captured exchange shows its question bounded and the answer its turn ended on, not the
// narration that came before it; any other memory shows its start.
std::string fullPreview(const std::string& body) {
  // Nothing comes back when the body is not a captured exchange, and plain truncation to 400
  // graphemes takes over.
  if (auto preview = capture::exchangePreview(body, 400, 200)) return *preview;
  return truncated(body, 400);
}

std::string relatedSentence(const std::string& body) {
  if (auto sentences = capture::exchangeSentences(body, 100)) return *sentences;
  return firstSentence(body);
}

}  // namespace

std::string renderSessionReadyHeader(const ResolvedProject& project, std::int64_t memoryCount,
                                     std::int64_t correctionCount, std::int64_t indexNodeCount,
                                     std::int64_t instructionCount,
                                     const std::vector<store::ProjectActivity>& siblings) {
  std::string text = "# Nodrel session ready\n";
  // The hooks store memories without registering the project, so a path with no registry entry
  // may still have memories of its own.
  std::string match = "  (matched by cwd)";
  // With no registry match, the note depends on the count, e.g. memoryCount 1 gives "1 memory
  // stored for this path" and 0 says the path is new.
  if (project.matchedBy == "none") {
    match = memoryCount < 1
                ? "  (no registry entry \u2014 nodrel hasn't seen this path before)"
                : "  (no registry entry \u2014 " + std::to_string(memoryCount) +
                      (memoryCount == 1 ? " memory" : " memories") + " stored for this path)";
  }
  text += "Project: " + project.name + match + "\n";
  text += "Loaded: " + std::to_string(memoryCount) + " memories \u00b7 " +
          std::to_string(correctionCount) + " corrections \u00b7 " +
          std::to_string(indexNodeCount) + " index nodes \u00b7 " +
          std::to_string(instructionCount) + " standing instructions\n";
  text += "MCP tools: " + std::string(kToolNames) + "\n";
  // The sibling section and its switch hint are left out entirely when there are no siblings.
  if (!siblings.empty()) {
    text += "\nOther projects Nodrel knows about:\n";
    for (const auto& sibling : siblings) {
      text += "- " + sibling.name + " (" + std::to_string(sibling.memoryCount) +
              " memories) \u2014 " + sibling.path + "\n";
    }
    text += "Say \"switch to <name>\" and Claude will call nodrel_get_context for that project.\n";
  }
  return text;
}

// The block's groups, in the order given: a few in full, more by their first sentence, and the
// rest by a few words, so a long list costs the session little.
constexpr std::size_t kFullContextCount = 5;
constexpr std::size_t kRelatedContextCount = 10;

std::string renderContextBlock(const std::string& projectName,
                               const std::vector<store::ScoredMemory>& hits) {
  // Only the top tier gets a bold type tag; the project suffix appears only when the memory
  // carries one.
  auto line = [](const store::Memory& memory, const std::string& text, bool bold) {
    const std::string type(store::toString(memory.type));
    std::string out = bold ? "- **[" + type + "]** " : "- [" + type + "] ";
    out += text;
    if (memory.project) out += " (project: " + *memory.project + ")";
    return out + "\n";
  };
  std::string text = "# Nodrel context for " + projectName + "\n\n";
  // Indices 0–4 get full previews, 5–14 one sentence, and 15 onward five words. A heading is
  // written only when its first index is reached, so 7 hits give two sections and no "Also known".
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const store::Memory& memory = hits[i].memory;
    if (i == 0) text += "## Full context (top matches)\n";
    if (i == kFullContextCount) text += "\n## Related context\n";
    if (i == kFullContextCount + kRelatedContextCount) text += "\n## Also known\n";
    if (i < kFullContextCount) {
      text += line(memory, fullPreview(memory.body), true);
    } else if (i < kFullContextCount + kRelatedContextCount) {
      text += line(memory, relatedSentence(memory.body), false);
    } else {
      text += line(memory, firstFiveWords(memory.body) + "...", false);
    }
  }
  return text;
}

std::string renderMemoryIndex(const std::vector<store::IndexNode>& nodes) {
  std::int64_t total = 0;
  // The total sums each top-level node's traversal cost, shown as the price of expanding
  // everything.
  for (const auto& node : nodes) total += node.traversalCostTokens;
  std::string text = "## Memory index (call nodrel_expand_node to load subtree)\n\n";
  text += "_" + std::to_string(nodes.size()) + " top-level nodes \u00b7 ~" + std::to_string(total) +
          " tokens if all expanded_\n\n";
  for (const auto& node : nodes) {
    text += "- `" + node.memoryID + "` (~" + std::to_string(node.traversalCostTokens) + "t)";
    if (!node.tags.empty()) text += " [" + node.tags + "]";
    // Bodies are cut to 100 graphemes here without the "..." that truncated adds.
    text += ": " + platform::graphemePrefix(node.body, 100) + "\n";
  }
  return text;
}

}  // namespace nodrel::cli
