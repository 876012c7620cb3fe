/*
 * Counts live rows of the memories table in two ways. countProjectMemories goes through
 * connection.scalar and lets every failure throw. The other two prepare through prepareIfStored,
 * which turns a failed preparation into an empty optional, and then step the statement by hand.
 */
#include "store/memory_counts.h"

#include <exception>
#include <string_view>

#include "db/value.h"

namespace nodrel::store {
namespace {

constexpr std::string_view kCountProjectMemories =
    "SELECT COUNT(*) FROM memories WHERE project = ? AND (deleted_at IS NULL)";

constexpr std::string_view kCountMemoriesByTier =
    R"sql(SELECT tier, COUNT(*) FROM memories WHERE deleted_at IS NULL GROUP BY tier)sql";

// A database that is not (yet) nodrel's has no `memories` table, and preparing is where that
// shows.
std::optional<db::Statement> prepareIfStored(std::string_view sql, db::Connection& connection) {
  // Every std::exception from prepare is caught, so any failed preparation, not only a missing
  // table, reads as nothing; binding and stepping happen outside this try and still throw.
  try {
    return connection.prepare(sql);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::int64_t countProjectMemories(const std::string& project, db::Connection& connection) {
  const auto value = connection.scalar(kCountProjectMemories, {db::text(project)});
  // An absent value or one that is not an integer reads as 0.
  return value ? db::integerOf(*value).value_or(0) : 0;
}

std::optional<std::int64_t> countProjectMemoriesIfStored(const std::string& project,
                                                         db::Connection& connection) {
  auto statement = prepareIfStored(kCountProjectMemories, connection);
  if (!statement) return std::nullopt;
  statement->bindText(1, project);
  // An aggregate without GROUP BY yields one row, so an empty project arrives as a row holding 0;
  // a missing row also reports 0.
  if (!statement->step()) return 0;
  return db::integerOf(statement->column(0)).value_or(0);
}

std::optional<std::map<std::string, std::int64_t>> countMemoriesByTier(db::Connection& connection) {
  auto statement = prepareIfStored(kCountMemoriesByTier, connection);
  if (!statement) return std::nullopt;
  std::map<std::string, std::int64_t> counts;
  while (statement->step()) {
    const db::Value tierValue = statement->column(0);
    const std::string* tier = db::textOf(tierValue);
    const auto count = db::integerOf(statement->column(1));
    if (tier && count) counts[*tier] = *count;
  }
  return counts;
}

}  // namespace nodrel::store
