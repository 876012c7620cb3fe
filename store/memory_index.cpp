/*
 * Turns joined memory_index, memory_links and memories rows into IndexNode, ChildNode and Memory
 * values. Every query drops soft-deleted memories in SQL. The two node loops also skip a row whose
 * id or body is not text, and fill the other NULLs with defaults. The conditional read hands its
 * statement to queryMemories, which builds the Memory values.
 */
#include "store/memory_index.h"

#include <string_view>

#include "db/value.h"

namespace nodrel::store {
namespace {

// Deleted memories stay out of the index as out of every other read of memories.
constexpr std::string_view kSelectTopLevelIndex =
    "SELECT mi.memory_id, m.body, m.tags, mi.depth, mi.traversal_cost_tokens FROM memory_index "
    "mi JOIN memories m ON m.id = mi.memory_id WHERE mi.is_top_level = 1 AND m.deleted_at IS "
    "NULL ORDER BY mi.traversal_cost_tokens ASC";
// The LEFT JOIN keeps a child that has no memory_index row, and COALESCE then gives it a cost of 0
// for the ordering.
constexpr std::string_view kSelectChildren =
    "SELECT m.id, m.body, m.tags, m.depth, m.tier, m.importance, "
    "COALESCE(mi.traversal_cost_tokens, 0) AS cost FROM memory_links ml JOIN memories m ON "
    "m.id = ml.dst_id LEFT JOIN memory_index mi ON mi.memory_id = m.id WHERE ml.src_id = ? AND "
    "ml.link_type IN ('has_child', 'contains', 'consolidates') AND m.deleted_at IS NULL ORDER "
    "BY cost ASC";
// Cold memories stay in, since surfacing a dormant memory is the point of a condition.
constexpr std::string_view kSelectConditionalMemories =
    "SELECT id, tier, body, body_tokens, project, context_path, type, tags, created_at, "
    "last_accessed, access_count, strength, importance, pinned, evidence_count, parent_id, "
    "source_session, predicted_future_use, condition_type, condition_value, surface_condition, "
    "trigger_keywords, depth, is_top_level FROM memories WHERE (condition_type IS NOT NULL OR "
    "trigger_keywords IS NOT NULL OR surface_condition IS NOT NULL) AND deleted_at IS NULL";

}  // namespace

std::vector<IndexNode> topLevelIndexNodes(db::Connection& connection) {
  std::vector<IndexNode> nodes;
  for (const auto& row : connection.query(kSelectTopLevelIndex)) {
    const std::string* id = db::textOf(row[0]);
    const std::string* body = db::textOf(row[1]);
    if (id == nullptr || body == nullptr) continue;
    const std::string* tags = db::textOf(row[2]);
    nodes.push_back({*id, *body, tags ? *tags : std::string(), db::integerOf(row[3]).value_or(0),
                     db::integerOf(row[4]).value_or(0)});
  }
  return nodes;
}

std::vector<ChildNode> childNodes(const std::string& parentID, db::Connection& connection) {
  std::vector<ChildNode> children;
  for (const auto& row : connection.query(kSelectChildren, {db::text(parentID)})) {
    const std::string* id = db::textOf(row[0]);
    const std::string* body = db::textOf(row[1]);
    if (id == nullptr || body == nullptr) continue;
    // Depth here comes from the memories row, whereas the top-level read takes it from
    // memory_index; a depth or cost that is not an integer becomes 0.
    children.push_back({*id, *body, db::textOr(row[2]), db::integerOf(row[3]).value_or(0),
                        db::textOr(row[4]), db::integerOf(row[5]).value_or(5),
                        db::integerOf(row[6]).value_or(0)});
  }
  return children;
}

std::vector<Memory> memoriesWithConditions(db::Connection& connection) {
  // The bindings are empty because this statement has no parameters.
  return queryMemories(kSelectConditionalMemories, {}, connection);
}

}  // namespace nodrel::store
