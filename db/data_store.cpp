#include "db/data_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <sqlite3.h>

#include "db/error.h"
#include "db/schema.h"
#include "platform/file_descriptor.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace nodrel::db {
namespace {

namespace fs = std::filesystem;

// A first run's database is built under this prefix beside the real one.
constexpr std::string_view kTemporaryPrefix = ".nodrel.db.new-";
// A temporary database older than this was left by a process that was killed while building
// it; one that is younger may still be in the works.
constexpr auto kStaleTemporaryAge = std::chrono::minutes(10);
constexpr std::string_view kSelectReaderTables =
    "SELECT count(*) FROM sqlite_master WHERE name IN ('memories', 'memories_fts')";
// What SQLite keeps beside a database in WAL mode.
constexpr std::string_view kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

Error fileError(const std::string& what, const fs::path& path, int error) {
  return Error(SQLITE_CANTOPEN, what + " " + path.string() + ": " + std::strerror(error));
}

// The database and the files SQLite keeps beside it; removed unless released.
class TemporaryDatabase {
 public:
  explicit TemporaryDatabase(fs::path path) : path_(std::move(path)) {}
  ~TemporaryDatabase() {
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    for (std::string_view suffix : kCompanionSuffixes) {
      ::unlink((path_.string() + std::string(suffix)).c_str());
    }
  }
  TemporaryDatabase(const TemporaryDatabase&) = delete;
  TemporaryDatabase& operator=(const TemporaryDatabase&) = delete;
  const fs::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

void removeStaleTemporaries(const fs::path& folder) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kTemporaryPrefix)) continue;
    std::error_code timeError;
    const auto modified = entry.last_write_time(timeError);
    if (!timeError && now - modified > kStaleTemporaryAge) fs::remove(entry.path(), timeError);
  }
}

// Moves the finished file to `database` unless a file is already there. False when one is (made
// by another program meanwhile, whose file is as whole as this one).
bool moveIntoPlace(const fs::path& temporary, const fs::path& database) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, database.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    throw fileError("cannot move the new database to", database, errno);
  }
  // A file system without the exclusive rename: a hard link makes the name just as atomically.
  if (::link(temporary.c_str(), database.c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  throw fileError("cannot move the new database to", database, errno);
}

// Builds a complete database beside `database` and moves it into place; a program that reads
// the path meanwhile finds no file, never one without tables.
void createWhole(const fs::path& database) {
  const fs::path folder = database.parent_path();
  removeStaleTemporaries(folder);
  std::random_device random;
  TemporaryDatabase temporary(folder / (std::string(kTemporaryPrefix) + std::to_string(random())));
  if (!platform::createPrivateFile(temporary.path())) {
    throw fileError("cannot create a database in", folder, errno);
  }
  {
    Connection connection =
        Connection::open(temporary.path(), {.singleThread = true, .temporaryInMemory = true});
    ensureSchema(connection);
    addSurfaceColumns(connection);
  }  // closing copies the write-ahead log into the file and removes it
  if (moveIntoPlace(temporary.path(), database)) {
    // The link leaves the temporary name behind; the rename leaves nothing.
    if (::access(temporary.path().c_str(), F_OK) != 0) temporary.release();
    // The new name lives in the folder: without this a crash could lose it, and with it every
    // write made since.
    const platform::FileDescriptor folderFd(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.valid()) ::fsync(folderFd.get());
  }
}

// Tightens what an earlier version made readable to others: the whole folder when the folder
// itself is open (which every version before the private modes left it), else the database and
// the files SQLite keeps beside it.
void tightenDataFolder(const fs::path& folder, const fs::path& database) {
  struct stat st {};
  // Only the folder's owner can narrow it; anyone else would walk it again at every open.
  if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 077) != 0) {
    platform::tightenTreeToOwner(folder);
    return;
  }
  platform::tightenToOwner(database);
  for (std::string_view suffix : kCompanionSuffixes) {
    platform::tightenToOwner(database.string() + std::string(suffix));
  }
}

void prepareFolder(const fs::path& folder) {
  std::error_code ec;
  if (!platform::createPrivateFolders(folder)) {
    if (fs::exists(folder, ec) && !fs::is_directory(folder, ec)) {
      throw Error(SQLITE_CANTOPEN,
                  "the data folder " + folder.string() + " exists but is not a folder");
    }
    throw fileError("cannot create the data folder", folder, errno);
  }
}

}  // namespace

fs::path dataStorePath() { return platform::NodrelPaths::databaseURL(); }

Connection openDataStore(const OpenOptions& options,
                         std::optional<std::chrono::milliseconds> lockWait) {
  const auto deadline = std::chrono::steady_clock::now() +
                        lockWait.value_or(std::chrono::milliseconds(options.busyTimeoutMs));
  const fs::path database = dataStorePath();
  const fs::path folder = database.parent_path();
  prepareFolder(folder);
  tightenDataFolder(folder, database);

  OpenOptions writer = options;
  writer.readOnly = false;
  writer.queryOnly = false;
  // Should the file vanish after the test below, SQLite makes an empty one, which the schema step
  // completes under the write lock; readers take an empty file for a missing one.
  writer.create = true;
  for (;;) {
    try {
      std::error_code ec;
      if (!fs::exists(database, ec)) createWhole(database);
      Connection connection = Connection::open(database, writer);
      ensureSchema(connection);
      addSurfaceColumns(connection);
      // SQLite gives the files beside the database its mode as it makes them; ones an earlier
      // version made keep theirs until now.
      tightenDataFolder(folder, database);
      // The caller's first statement gets the whole busy timeout, whatever the opening waited.
      connection.beginCall();
      return connection;
    } catch (const Error& error) {
      if (!error.isBusyOrLocked() || std::chrono::steady_clock::now() >= deadline) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<Connection> openDataStoreToRead(OpenOptions options) {
  const fs::path database = dataStorePath();
  std::error_code ec;
  if (!fs::exists(database, ec)) return std::nullopt;
  tightenDataFolder(database.parent_path(), database);
  options.readOnly = true;
  Connection connection = Connection::open(database, options);
  if (!hasDataStoreTables(connection)) return std::nullopt;
  return connection;
}

bool hasDataStoreTables(Connection& connection) {
  const auto count = connection.scalar(kSelectReaderTables);
  return count && integerOf(*count).value_or(0) == 2;
}

}  // namespace nodrel::db
