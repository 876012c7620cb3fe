/*
 * Keeps one counter per project in code_generations: the first bump inserts 1 and later bumps add
 * one. The two readers turn any db::Error into nothing instead of throwing.
 */
#include "codeintel/code_generation.h"

#include "db/error.h"

namespace nodrel::codeintel {
namespace {

constexpr std::string_view kBumpGeneration =
    R"sql(INSERT INTO code_generations (project, generation)
VALUES (?, 1)
ON CONFLICT(project) DO UPDATE SET generation = generation + 1)sql";

constexpr std::string_view kSelectGeneration =
    "SELECT generation FROM code_generations WHERE project = ?";

constexpr std::string_view kSelectTotalGeneration =
    "SELECT TOTAL(generation) FROM code_generations";

}  // namespace

void bumpCodeGeneration(const std::string& project, db::Connection& connection) {
  connection.run(kBumpGeneration, {db::text(project)});
}

std::optional<std::int64_t> codeGeneration(const std::string& project, db::Connection& connection) {
  try {
    auto value = connection.scalar(kSelectGeneration, {db::text(project)});
    // No row means the project's code rows were never written, so the counter reads as 0 rather
    // than nothing.
    if (!value) return 0;
    return db::integerOf(*value);
  } catch (const db::Error&) {
    return std::nullopt;
  }
}

std::optional<std::int64_t> totalCodeGeneration(db::Connection& connection) {
  try {
    auto value = connection.scalar(kSelectTotalGeneration);
    // TOTAL always yields a real, and 0.0 over an empty table, so no rows give 0 rather than
    // nothing; the real sum is truncated to an integer.
    auto total = value ? db::realOf(*value) : std::nullopt;
    if (!total) return std::nullopt;
    return static_cast<std::int64_t>(*total);
  } catch (const db::Error&) {
    return std::nullopt;
  }
}

}  // namespace nodrel::codeintel
