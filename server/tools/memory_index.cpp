/*
 * Serves three tools over stored memories: condition matching, node expansion and the top-level
 * index. matchConditions tests every memory that has conditions against the session context. It
 * scores each match from fields of the memory alone and returns the best ones up to a limit.
 * expandNode walks child links depth-first from one memory until a depth or count limit is
 * reached, and sums the children's token costs. getIndex lists top-level index nodes with their
 * stored costs. Store errors are caught, logged and turned into JSON answers. Each tool spec is
 * built once in a function-local static and maps call arguments, with defaults, onto these
 * functions.
 */
#include "server/tools/memory_index.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "platform/saturating.h"
#include "platform/text.h"
#include "server/log.h"
#include "server/tool_arguments.h"
#include "server/tools/context_sections.h"
#include "store/memory_index.h"
#include "store/write_path.h"

namespace nodrel::server {
namespace {

using nlohmann::json;

// A quarter of the characters, at least 1: what reading the body costs.
std::int64_t bodyCostEstimate(const std::string& body) {
  // Integer division, then a floor of 1. A 7-grapheme body costs 1, a 400-grapheme body costs 100,
  // and an empty body still costs 1.
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(platform::graphemeCount(body) / 4));
}

// Three tests run in order and the first that passes wins: the stored condition, then the trigger
// keywords against the touched files and task description, then the surface rule parsed and
// evaluated against the whole context.
bool matches(const store::Memory& memory, const store::SurfaceConditionContext& context) {
  // Type and value must both be present and the value must be non-empty. A half-set condition
  // falls through to the keyword test.
  if (memory.conditionType && memory.conditionValue && !memory.conditionValue->empty() &&
      store::matchesCondition(*memory.conditionType, *memory.conditionValue, context)) {
    return true;
  }
  if (store::matchesTriggerKeywords(memory, context.touchedFiles, context.taskDescription)) {
    return true;
  }
  if (memory.surfaceCondition && !memory.surfaceCondition->empty()) {
    try {
      return store::SurfaceConditionRule::parse(*memory.surfaceCondition).evaluate(context);
    } catch (const std::exception&) {
      // A rule that does not read is no match; it was stored by someone else's tool.
    }
  }
  return false;
}

// The score ignores which test matched. Pinned memories start 0.25 higher, use adds a slowly
// growing log term, and importance adds 0.005 per point. Unpinned with accessCount 0 and
// importance 5 gives 0.5 + 0.15 + 0 + 0.025 = 0.675. Pinned with accessCount 9 and importance 10
// gives 0.75 + 0.15 + 0.230 + 0.05 ≈ 1.180.
double conditionScore(const store::Memory& memory) {
  const double base = memory.pinned ? 0.75 : 0.5;
  return base + 0.15 + 0.1 * std::log(static_cast<double>(memory.accessCount) + 1.0) +
         0.05 * static_cast<double>(memory.importance) / 10.0;
}

}  // namespace

json matchedMemoryJSON(const store::Memory& memory, double score) {
  // The context's memory entry, plus what made the memory surface.
  json entry = memoryJSONForContext(memory, score);
  // Absent condition fields are sent as empty strings, so these keys are present in every entry.
  entry["condition_type"] =
      memory.conditionType ? std::string(store::toString(*memory.conditionType)) : "";
  entry["condition_value"] = memory.conditionValue.value_or("");
  entry["trigger_keywords"] = memory.triggerKeywords.value_or("");
  return entry;
}

json matchConditions(const store::SurfaceConditionContext& context, std::int64_t limit,
                     db::Connection& connection) {
  std::vector<store::Memory> candidates;
  try {
    candidates = store::memoriesWithConditions(connection);
  } catch (const std::exception& e) {
    logLine(std::string("[nodrel-mcp] matchConditions fetch error: ") + e.what());
    // Even on failure the answer carries an empty memories array.
    return {{"success", false}, {"error", e.what()}, {"memories", json::array()}};
  }
  // These are pointers into candidates, which is not changed again before the answer is built.
  std::vector<std::pair<const store::Memory*, double>> matched;
  for (const auto& memory : candidates) {
    if (matches(memory, context)) matched.emplace_back(&memory, conditionScore(memory));
  }
  // Highest score comes first, and the stable sort keeps the store's order among equal scores.
  std::stable_sort(matched.begin(), matched.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // A negative limit keeps none, and a limit of 20 with 3 matches keeps 3. matched_count is the
  // kept count, not the number of matches.
  const auto keep = static_cast<std::size_t>(
      std::clamp<std::int64_t>(limit, 0, static_cast<std::int64_t>(matched.size())));
  json memories = json::array();
  for (std::size_t i = 0; i < keep; ++i) {
    memories.push_back(matchedMemoryJSON(*matched[i].first, matched[i].second));
  }
  return {{"success", true},
          {"memories", std::move(memories)},
          {"matched_count", keep},
          {"candidates_scanned", candidates.size()}};
}

std::optional<store::Memory> fetchMemoryByID(const std::string& id, db::Connection& connection) {
  try {
    return store::fetchMemory(id, connection);
  } catch (const std::exception& e) {
    logLine(std::string("[nodrel-mcp] fetchMemoryByID error: ") + e.what());
    return std::nullopt;
  }
}

void fetchChildNodes(const std::string& parentID, std::int64_t depth, std::int64_t maxDepth,
                     std::int64_t limit, std::vector<json>& list, bool& truncated,
                     db::Connection& connection) {
  // Depth starts at 0 for the expanded node's children. maxDepth 1 lists only direct children, and
  // maxDepth 0 or less lists none.
  if (depth >= maxDepth) return;
  // full is read again after each recursive call, because deeper levels append to the same list.
  const auto full = [&] { return static_cast<std::int64_t>(list.size()) >= limit; };
  if (full()) {
    truncated = true;
    return;
  }
  std::vector<store::ChildNode> children;
  try {
    children = store::childNodes(parentID, connection);
  } catch (const std::exception& e) {
    logLine(std::string("[nodrel-mcp] expandNode children fetch error: ") + e.what());
    // A failed query ends only this level. Entries already listed stay, and truncated is left as
    // it was.
    return;
  }
  for (const auto& child : children) {
    if (full()) {
      truncated = true;
      return;
    }
    // A stored cost of 0 or less is replaced by the body estimate, so every listed child counts at
    // least 1.
    const std::int64_t cost = child.indexedCost;
    list.push_back({{"id", child.memoryID},
                    {"body_preview", platform::graphemePrefix(child.body, 200)},
                    {"tags", child.tags},
                    {"depth", child.depth},
                    {"traversal_cost_tokens", cost > 0 ? cost : bodyCostEstimate(child.body)},
                    {"tier", child.tier},
                    {"importance", child.importance}});
    // The walk is depth-first: each child's descendants follow it directly, before its next
    // sibling.
    fetchChildNodes(child.memoryID, depth + 1, maxDepth, limit, list, truncated, connection);
  }
}

json expandNode(const std::string& memoryID, std::int64_t maxDepth, std::int64_t limit,
                db::Connection& connection) {
  // A missing memory and a failed query give the same not-found answer.
  auto memory = fetchMemoryByID(memoryID, connection);
  if (!memory) return {{"success", false}, {"error", "Memory not found: " + memoryID}};
  std::vector<json> children;
  bool truncated = false;
  // The limit is clamped to 0..kMaxExpandedChildren, so asking for 5000 lists at most 1000.
  fetchChildNodes(memoryID, 0, maxDepth, std::clamp<std::int64_t>(limit, 0, kMaxExpandedChildren),
                  children, truncated, connection);
  std::int64_t estimated = 0;
  for (const auto& child : children) {
    // The total sums the costs written into the entries and saturates instead of overflowing. The
    // node's own cost is not included.
    estimated =
        platform::saturatingAdd(estimated, child["traversal_cost_tokens"].get<std::int64_t>());
  }
  json node = {{"id", memory->id},
               {"body_preview", platform::graphemePrefix(memory->body, 200)},
               {"tags", memory->tags.value_or("")},
               {"depth", memory->depth},
               {"traversal_cost_tokens", bodyCostEstimate(memory->body)},
               {"tier", store::toString(memory->tier)},
               {"importance", memory->importance}};
  return {{"node", std::move(node)},
          {"children", std::move(children)},
          {"truncated", truncated},
          {"estimatedExpansionTokens", estimated}};
}

json getIndex(db::Connection& connection) {
  std::vector<store::IndexNode> found;
  try {
    found = store::topLevelIndexNodes(connection);
  } catch (const std::exception& e) {
    logLine(std::string("[nodrel-mcp] getIndex fetch error: ") + e.what());
    // The error answer still carries an empty nodes array and a total of 0.
    return {{"error", e.what()}, {"nodes", json::array()}, {"totalTokensIfAllExpanded", 0}};
  }
  json nodes = json::array();
  std::int64_t total = 0;
  for (const auto& node : found) {
    // Stored costs are summed as they are. Unlike expandNode, no estimate replaces a cost of zero.
    total = platform::saturatingAdd(total, node.traversalCostTokens);
    nodes.push_back({{"id", node.memoryID},
                     {"body_preview", platform::graphemePrefix(node.body, 100)},
                     {"tags", node.tags},
                     {"depth", node.depth},
                     {"traversal_cost_tokens", node.traversalCostTokens}});
  }
  return {{"nodes", std::move(nodes)}, {"totalTokensIfAllExpanded", total}};
}

const ToolSpec& matchConditionsTool() {
  // The spec is built on the first call, and the same reference is returned after that.
  static const ToolSpec spec{
      .name = "nodrel_match_conditions",
      .description =
          "Surface dormant memories whose trigger conditions match the current session context. "
          "Bypasses Ebbinghaus decay \u2014 old memories with matched conditions rank above "
          "recent unmatched ones. Call at session start or when switching tasks.",
      .properties = {{"repoPath", PropertyType::String,
                      "Absolute path to the current project root, e.g. "
                      "/Users/vorlak/projects/nodrel"},
                     {"touchedFiles", PropertyType::StringArray,
                      "File paths modified or opened in the current session"},
                     {"touchedSymbols", PropertyType::StringArray,
                      "Function or type names touched in the session (from code ingestion if "
                      "available)"},
                     {"taskDescription", PropertyType::String,
                      "Free-text description of the current task for keyword matching"},
                     {"limit", PropertyType::Integer,
                      "Maximum number of matched memories to return (default 20)"}},
      .required = {},
      .handler =
          [](const ToolCall& call, MCPServer& server) {
            store::SurfaceConditionContext context;
            context.repoPath = stringArgument(call.all, "repoPath");
            context.touchedFiles = stringsOrNone(call.all, "touchedFiles");
            context.touchedSymbols = stringsOrNone(call.all, "touchedSymbols");
            context.taskDescription = stringArgument(call.all, "taskDescription");
            // limit defaults to 20. A negative limit is clamped to zero inside matchConditions.
            return matchConditions(context, integerArgument(call.all, "limit").value_or(20),
                                   server.db());
          },
      .summary = "read:match_conditions",
      .paths = {{"repoPath"}},
  };
  return spec;
}

const ToolSpec& expandNodeTool() {
  static const ToolSpec spec{
      .name = "nodrel_expand_node",
      .description =
          "Expand a memory node to reveal its child memories via hierarchical links (has_child, "
          "contains, consolidates). Use this to drill into a top-level index entry returned by "
          "nodrel_get_index without loading all bodies upfront.",
      .properties = {{"memoryID", PropertyType::String, "The ID of the memory node to expand"},
                     {"maxDepth", PropertyType::Integer,
                      "How many levels of children to traverse (default 1)"},
                     {"limit", PropertyType::Integer,
                      "Maximum total child nodes to return across all levels (default 10)"}},
      .required = {"memoryID"},
      .handler =
          [](const ToolCall& call, MCPServer& server) {
            // An absent memoryID is passed on as an empty string rather than refused here.
            // maxDepth defaults to 1, meaning direct children only, and limit defaults to 10.
            return expandNode(stringOr(call.all, "memoryID", ""),
                              integerArgument(call.all, "maxDepth").value_or(1),
                              integerArgument(call.all, "limit").value_or(10), server.db());
          },
      .summary = "read:expand_node",
  };
  return spec;
}

const ToolSpec& getIndexTool() {
  static const ToolSpec spec{
      .name = "nodrel_get_index",
      .description =
          "Returns the always-on top-level memory index \u2014 the cheapest-to-expand entries "
          "ordered by token cost ascending. Call at session start to understand what memory "
          "sub-trees are available before deciding which ones to expand.",
      .properties = {},
      .required = {},
      .handler = [](const ToolCall&, MCPServer& server) { return getIndex(server.db()); },
      .summary = "read:get_index",
  };
  return spec;
}

}  // namespace nodrel::server
