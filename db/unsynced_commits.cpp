#include "db/unsynced_commits.h"

#include <string>
#include <string_view>

#include "db/error.h"

namespace nodrel::db {
namespace {

constexpr std::string_view kReadSynchronous = "PRAGMA synchronous;";
constexpr std::string_view kSynchronousNormal = "PRAGMA synchronous = NORMAL;";
constexpr std::int64_t kNormal = 1;

}  // namespace

UnsyncedCommits::UnsyncedCommits(Connection& connection) noexcept : connection_(connection) {
  try {
    auto value = connection_.scalar(kReadSynchronous);
    auto old = value ? integerOf(*value) : std::nullopt;
    // OFF and NORMAL already leave the log unsynced at a commit.
    if (!old || *old <= kNormal) return;
    connection_.exec(kSynchronousNormal);
    previous_ = old;
  } catch (const Error&) {
    previous_.reset();
  }
}

UnsyncedCommits::~UnsyncedCommits() {
  if (!previous_) return;
  try {
    connection_.exec("PRAGMA synchronous = " + std::to_string(*previous_) + ";");
  } catch (const Error&) {
    // The commits that follow stay unsynced: a machine's crash could cost them, the
    // database's consistency never.
  }
}

}  // namespace nodrel::db
