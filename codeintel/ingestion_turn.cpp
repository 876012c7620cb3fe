#include "codeintel/ingestion_turn.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "db/error.h"

namespace nodrel::codeintel {
namespace {

constexpr std::string_view kSelectDatabaseFile =
    "SELECT file FROM pragma_database_list WHERE name = 'main'";

// The lock's own path beside the database, links resolved as SQLite may resolve them, so that
// a run naming the file by another way still meets the same lock.
std::filesystem::path turnPath(const std::filesystem::path& database) {
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(database, ec);
  return (ec ? database : resolved).string() + ".ingest";
}

// Nothing for a database without a file.
std::optional<std::filesystem::path> turnPath(db::Connection& connection) {
  try {
    auto file = connection.scalar(kSelectDatabaseFile);
    const std::string* text = file ? db::textOf(*file) : nullptr;
    if (!text || text->empty()) return std::nullopt;
    return turnPath(std::filesystem::path(*text));
  } catch (const db::Error&) {
    return std::nullopt;
  }
}

}  // namespace

IngestionTurn::IngestionTurn(db::Connection& connection) {
  auto path = turnPath(connection);
  if (!path) return;
  try {
    lock_.emplace(*path);
  } catch (const std::exception&) {
    lock_.reset();
  }
}

IngestionTurn::IngestionTurn(const std::filesystem::path& database) {
  try {
    lock_.emplace(turnPath(database));
  } catch (const std::exception&) {
    lock_.reset();
  }
}

bool ingestionRunning(db::Connection& connection) {
  auto path = turnPath(connection);
  return path && platform::FileLock::held(*path);
}

}  // namespace nodrel::codeintel
