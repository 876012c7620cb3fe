/*
 * Makes point-in-time copies of a SQLite database and keeps a JSON index of them. saveSnapshot
 * checks the source and the folder, names the copy from the UTC time plus an optional label,
 * copies it with db::vacuumInto into a per-process partial file, then renames that file into place
 * without replacing anything. completeSnapshotSave adds the record to snapshots.json, thins the
 * list with retainSnapshots, and clears the pending-flush setting. createSnapshot runs folder
 * creation, save and completion in that order. Retention groups records by local hour, day and ISO
 * week, and deletes only ".db" files that sit directly in the snapshots folder.
 */
#include "capture/snapshot_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "db/snapshot_copy.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/user_defaults.h"

namespace nodrel::capture {
namespace {

namespace fs = std::filesystem;

// Settings keys read by fromUserDefaults and written by setPendingFlush.
constexpr const char* kFolderKey = "nodrel.snapshots.folder";
constexpr const char* kRetentionHoursKey = "nodrel.snapshots.retentionHours";
constexpr const char* kRetentionDaysKey = "nodrel.snapshots.retentionDays";
constexpr const char* kPendingFlushKey = "nodrel.snapshots.pendingFlush";

// Local calendar fields, so the bucket keys depend on the machine's time zone, whereas snapshot
// ids use UTC.
std::tm localParts(platform::Instant instant) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return parts;
}

// A path that does not exist also reports as not writable.
bool isWritable(const fs::path& path) { return ::access(path.c_str(), W_OK) == 0; }

// A copy is written under a temporary name that carries the writer's process id, and renamed
// when whole: a save that fails removes it, and one that was killed leaves it for the next save
// to remove once that process is gone. The index never names such a file.
constexpr std::string_view kPartialPrefix = ".partial-";
constexpr std::string_view kPartialSuffix = ".db";

// The process id in the name lets removeAbandonedPartialCopies tell a live writer's file from a
// dead one's. A second save in the same process reuses the name, which saveSnapshot clears first.
fs::path partialCopyPath(const fs::path& folder) {
  return folder /
         (std::string(kPartialPrefix) + std::to_string(::getpid()) + std::string(kPartialSuffix));
}

// The copy and the rollback journal SQLite keeps beside it while writing.
void removePartialCopy(const fs::path& partial) {
  // One shared error code is ignored on purpose, since either file is often absent.
  std::error_code ec;
  fs::remove(partial, ec);
  fs::remove(partial.string() + "-journal", ec);
}

// Which file operation failed and the system's reason, as the user can act on it: "writing
// …/x.db failed: no space left on device (database or disk is full)".
std::string vacuumFailureText(const db::VacuumFailure& failure, const fs::path& source,
                              const fs::path& destination) {
  // A failure to open the source takes precedence over the step that failed.
  if (failure.openFailed) return "Could not open source: " + failure.message;
  std::string step;
  switch (failure.step) {
    case db::VacuumFailure::Step::read:
      step = "reading " + source.string();
      break;
    case db::VacuumFailure::Step::write:
      step = "writing " + destination.string();
      break;
    case db::VacuumFailure::Step::open:
      step = "creating " + destination.string();
      break;
    case db::VacuumFailure::Step::other:
      return failure.message;
  }
  // With no errno there is no system reason, so only SQLite's message is shown.
  if (failure.systemErrno == 0) return step + " failed: " + failure.message;
  std::string reason = std::strerror(failure.systemErrno);
  // Only the first letter is lowered, so that strerror's text reads inside the sentence.
  if (!reason.empty())
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return step + " failed: " + reason + " (" + failure.message + ")";
}

// Only the leftovers of writers that are no longer running: a save running beside this one
// keeps its file.
void removeAbandonedPartialCopies(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kPartialPrefix)) continue;
    std::string_view rest = std::string_view(name).substr(kPartialPrefix.size());
    const std::size_t digits = rest.find_first_not_of("0123456789");
    // A value of 0 means there are no digits after the prefix; npos means digits run to the end
    // with no suffix. Both names are skipped.
    if (digits == 0 || digits == std::string_view::npos) continue;
    const std::string_view tail = rest.substr(digits);
    // Only the copy and its journal qualify; any other name with the prefix is left alone.
    if (tail != kPartialSuffix && tail != std::string(kPartialSuffix) + "-journal") continue;
    const long pid = std::strtol(std::string(rest.substr(0, digits)).c_str(), nullptr, 10);
    // A pid of 0 or below would address process groups in kill. This process's own file is handled
    // by removePartialCopy instead.
    if (pid <= 0 || pid == ::getpid()) continue;
    // Signal 0 only probes whether the process exists. Only ESRCH proves it is gone; EPERM means
    // it is alive under another user, so its file is kept.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code removeError;
    fs::remove(it->path(), removeError);
  }
}

// The pending-flush flag only records that a save met an unwritable folder; a defaults file
// that cannot be written must not turn a save's outcome around.
void setPendingFlush(bool pending) {
  try {
    if (pending) {
      platform::UserDefaults::set(kPendingFlushKey, true);
    } else if (platform::UserDefaults::value(kPendingFlushKey)) {
      platform::UserDefaults::remove(kPendingFlushKey);
    }
  } catch (const std::exception&) {
  }
}

// Retention deletes only snapshot files of this folder: the index is a plain file that anyone
// can edit, and a path in it must not make retention delete something else.
bool isSnapshotFileOf(const fs::path& folder, const std::string& filePath) {
  // Normalising resolves "..": with folder /a/backups, "/a/backups/../x.db" becomes "/a/x.db",
  // whose parent /a does not match, so it is refused. Relative paths fail is_absolute.
  const fs::path file = fs::path(filePath).lexically_normal();
  return file.is_absolute() && file.extension() == ".db" &&
         file.parent_path() == fs::absolute(folder).lexically_normal();
}

// A missing, zero or negative setting falls back; for example, retentionHours 0 gives 24.
std::int64_t windowOrDefault(const char* key, std::int64_t fallback) {
  const auto value = platform::UserDefaults::integerForKey(key);
  return value && *value >= 1 ? *value : fallback;
}

}  // namespace

SnapshotError::SnapshotError(Kind kind, const std::string& message)
    : std::runtime_error(message), kind_(kind) {}

SnapshotError SnapshotError::sourceNotFound(const std::string& path) {
  return SnapshotError(Kind::sourceNotFound, "Source database not found: " + path);
}
SnapshotError SnapshotError::vacuumFailed(const std::string& message) {
  return SnapshotError(Kind::vacuumFailed, "VACUUM INTO failed: " + message);
}
SnapshotError SnapshotError::indexWriteFailed(const std::string& description) {
  return SnapshotError(Kind::indexWriteFailed, "Could not write snapshot index: " + description);
}
SnapshotError SnapshotError::stopped(int signal) {
  return SnapshotError(Kind::stopped, "stopped by signal " + std::to_string(signal) +
                                          "; the partial copy was removed");
}
SnapshotError SnapshotError::noSnapshotDirectory() {
  return SnapshotError(Kind::noSnapshotDirectory, "Backups directory is not accessible.");
}

// The numbers are unpadded, which is enough because keys are only compared for equality within one
// run.
std::string hourBucketKey(platform::Instant instant) {
  const std::tm t = localParts(instant);
  return std::to_string(t.tm_year + 1900) + "-" + std::to_string(t.tm_mon + 1) + "-" +
         std::to_string(t.tm_mday) + "-" + std::to_string(t.tm_hour);
}

std::string dayBucketKey(platform::Instant instant) {
  const std::tm t = localParts(instant);
  return std::to_string(t.tm_year + 1900) + "-" + std::to_string(t.tm_mon + 1) + "-" +
         std::to_string(t.tm_mday);
}

// %G and %V give the ISO week-based year and week, so a late-December day can fall in week 1 of
// the next year. stoi removes the leading zero of "01".
std::string weekBucketKey(platform::Instant instant) {
  const std::tm t = localParts(instant);
  char year[16];
  char week[8];
  std::strftime(year, sizeof year, "%G", &t);
  std::strftime(week, sizeof week, "%V", &t);
  return std::string(year) + "-W" + std::to_string(std::stoi(week));
}

// UTC with zero padding, so ids sort in time order; hyphens stand in for colons in the time.
std::string snapshotTimestampString(platform::Instant instant) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
  std::tm t{};
  gmtime_r(&seconds, &t);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H-%M-%S", &t);
  return buffer;
}

std::vector<SnapshotRecord> retainSnapshots(std::vector<SnapshotRecord> records,
                                            platform::Instant now,
                                            const RetentionWindows& windows) {
  // Sorting newest first makes the first record to claim a bucket the newest one in it.
  sortSnapshotsNewestFirst(records);
  // Seconds as doubles: a window of any size gives a cutoff without overflow.
  const double nowSeconds = platform::secondsSince1970(now);
  // With the default of 24 hours, the cutoff is now minus 86400 seconds.
  const double hourCutoff = nowSeconds - static_cast<double>(windows.hours) * 3600.0;
  const double dayCutoff = nowSeconds - static_cast<double>(windows.days) * 86400.0;
  std::set<std::string> keep;
  for (const SnapshotRecord& record : records) {
    // Labelled records are kept whatever their age, but the loop below still lets them claim a
    // bucket, so an older unlabelled record in the same bucket is dropped.
    if (record.label) keep.insert(record.id);
  }
  std::set<std::string> hourKeys, dayKeys, weekKeys;
  for (const SnapshotRecord& record : records) {
    const auto time = parseSnapshotTime(record.createdAt);
    // A record with no parsable time claims no bucket and survives only if it has a label.
    if (!time) continue;
    const double seconds = platform::secondsSince1970(*time);
    bool fresh = false;
    // Each record falls into exactly one tier by age. With the defaults, two records from the same
    // local day, both two days old, land in the day tier: the newer one claims the key and the
    // older one gets fresh == false.
    if (seconds > hourCutoff) {
      fresh = hourKeys.insert(hourBucketKey(*time)).second;
    } else if (seconds > dayCutoff) {
      fresh = dayKeys.insert(dayBucketKey(*time)).second;
    } else {
      fresh = weekKeys.insert(weekBucketKey(*time)).second;
    }
    if (fresh) keep.insert(record.id);
  }
  std::vector<SnapshotRecord> kept;
  for (SnapshotRecord& record : records) {
    // Records are moved out; kept records stay newest first because the input was sorted.
    if (keep.contains(record.id)) kept.push_back(std::move(record));
  }
  return kept;
}

SnapshotManager::SnapshotManager(fs::path database, fs::path folder, RetentionWindows windows)
    : database_(std::move(database)), folder_(std::move(folder)), windows_(windows) {}

// An empty folder setting is treated as unset.
SnapshotManager SnapshotManager::fromUserDefaults() {
  const auto folder = platform::UserDefaults::stringForKey(kFolderKey);
  return SnapshotManager(
      platform::NodrelPaths::databaseURL(),
      folder && !folder->empty() ? fs::path(*folder)
                                 : platform::NodrelPaths::baseDirectory() / "backups",
      {windowOrDefault(kRetentionHoursKey, 24), windowOrDefault(kRetentionDaysKey, 30)});
}

fs::path SnapshotManager::indexPath() const { return snapshotsFolder() / "snapshots.json"; }

void SnapshotManager::ensureSnapshotsFolder() const {
  const fs::path folder = snapshotsFolder();
  // The errno at the time of failure goes into the thrown filesystem_error.
  if (!platform::createPrivateFolders(folder)) {
    throw fs::filesystem_error("could not create the snapshots folder", folder,
                               std::error_code(errno, std::generic_category()));
  }
}

// A folder that does not exist yet counts as writable when its parent is, since it can still be
// created.
bool SnapshotManager::isSnapshotsFolderWritable() const {
  const fs::path folder = snapshotsFolder();
  if (isWritable(folder)) return true;
  std::error_code ec;
  if (fs::exists(folder, ec)) return false;
  const fs::path parent = fs::absolute(folder, ec).parent_path();
  return isWritable(parent);
}

SnapshotRecord SnapshotManager::createSnapshot(const std::optional<std::string>& label,
                                               const std::function<int()>& stopSignal) const {
  ensureSnapshotsFolder();
  SnapshotRecord record = saveSnapshot(label, stopSignal);
  completeSnapshotSave(record);
  return record;
}

SnapshotRecord SnapshotManager::saveSnapshot(const std::optional<std::string>& label,
                                             const std::function<int()>& stopSignal) const {
  const fs::path& source = database_;
  std::error_code ec;
  if (!fs::exists(source, ec)) throw SnapshotError::sourceNotFound(source.string());
  if (!isSnapshotsFolderWritable()) {
    // The flag stays set until a later completeSnapshotSave succeeds.
    setPendingFlush(true);
    throw SnapshotError::noSnapshotDirectory();
  }
  const platform::Instant now = platform::now();
  SnapshotRecord record;
  record.id = snapshotTimestampString(now);
  if (label) {
    std::string trimmed = platform::trimWhitespace(*label);
    // A blank label is ignored: the id is the timestamp alone and record.label stays unset. "
    // before upgrade " gives the id suffix "-before-upgrade" and the label "before upgrade".
    if (!trimmed.empty()) {
      std::string suffix = trimmed;
      // A "/" would put the copy in another folder (or outside the snapshots folder).
      for (char& c : suffix) {
        if (c == ' ' || c == '/') c = '-';
      }
      record.id += "-" + suffix;
      record.label = std::move(trimmed);
    }
  }
  const fs::path folder = fs::absolute(snapshotsFolder());
  const fs::path destination = folder / (record.id + ".db");
  // Runs before this process's own partial name is cleared and reused.
  removeAbandonedPartialCopies(folder);
  const fs::path partial = partialCopyPath(folder);
  removePartialCopy(partial);
  db::walCheckpointTruncate(source);
  // An empty stopSignal counts as no signal.
  const auto signal = [&stopSignal] { return stopSignal ? stopSignal() : 0; };
  const auto failure = db::vacuumInto(source, partial, [&signal] { return signal() != 0; });
  // Checking the signal again discards a copy that finished after a signal arrived. When there is
  // a signal, stopped is thrown before *failure is read, so a null failure is never dereferenced.
  if (failure || signal() != 0) {
    removePartialCopy(partial);
    if (signal() != 0) throw SnapshotError::stopped(signal());
    throw SnapshotError::vacuumFailed(vacuumFailureText(*failure, source, destination));
  }
  // A snapshot of the same second and label is never replaced.
  if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) !=
      0) {
    // errno is saved before removePartialCopy can change it.
    const int error = errno;
    removePartialCopy(partial);
    throw SnapshotError::vacuumFailed(error == EEXIST ? "output file already exists"
                                                      : std::strerror(error));
  }
  const auto size = fs::file_size(destination, ec);
  // A size that cannot be read is recorded as 0 rather than failing a copy that is already in
  // place.
  record.sizeBytes = ec ? 0 : static_cast<std::int64_t>(size);
  record.createdAt = formatSnapshotTime(now);
  record.filePath = destination.string();
  record.sourcePath = source.string();
  return record;
}

void SnapshotManager::completeSnapshotSave(const SnapshotRecord& record) const {
  // The record is appended before pruning, so retention sees it. As the newest record, it claims
  // its hour bucket and is kept.
  appendSnapshotRecord(record);
  pruneSnapshots(platform::now());
  // Reached only when the index write and pruning did not throw; otherwise the pending flag stays
  // as it was.
  setPendingFlush(false);
}

std::vector<SnapshotRecord> SnapshotManager::readSnapshotIndex() const {
  const fs::path path = indexPath();
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  const auto text = platform::readFile(path);
  // A file that exists but cannot be read throws; a missing file returns an empty list.
  if (!text) throw SnapshotIndexError("snapshots.json cannot be read");
  std::vector<SnapshotRecord> records = decodeSnapshotIndex(*text);
  sortSnapshotsNewestFirst(records);
  return records;
}

void SnapshotManager::appendSnapshotRecord(const SnapshotRecord& record) const {
  std::vector<SnapshotRecord> records;
  try {
    // An unreadable index is replaced by one listing only the new record. The older files stay on
    // disk unlisted, so pruning never deletes them.
    records = readSnapshotIndex();
  } catch (const SnapshotIndexError&) {
    records.clear();
  }
  records.push_back(record);
  writeSnapshotIndex(records);
}

void SnapshotManager::pruneSnapshots(platform::Instant now) const {
  std::vector<SnapshotRecord> records;
  try {
    records = readSnapshotIndex();
  } catch (const SnapshotIndexError&) {
    // An unreadable index aborts pruning before any file is touched.
    return;
  }
  if (records.empty()) return;
  std::vector<SnapshotRecord> kept = retainSnapshots(records, now, retentionWindows());
  // keptFiles stops a dropped record that names the same file as a kept one from deleting that
  // file.
  std::set<std::string> keptIds, keptFiles;
  for (const SnapshotRecord& record : kept) {
    keptIds.insert(record.id);
    keptFiles.insert(fs::path(record.filePath).lexically_normal().string());
  }
  const fs::path folder = snapshotsFolder();
  for (const SnapshotRecord& record : records) {
    if (keptIds.contains(record.id)) continue;
    if (!isSnapshotFileOf(folder, record.filePath)) continue;
    if (keptFiles.contains(fs::path(record.filePath).lexically_normal().string())) continue;
    std::error_code ec;
    // Removal errors are ignored; the rewritten index no longer lists the file either way.
    fs::remove(record.filePath, ec);
  }
  writeSnapshotIndex(kept);
}

void SnapshotManager::writeSnapshotIndex(const std::vector<SnapshotRecord>& records) const {
  std::string bytes;
  try {
    // Encoding errors are reported as indexWriteFailed. Errors from the second write call below
    // are not caught here and reach the caller.
    bytes = encodeSnapshotIndex(records);
  } catch (const std::exception& e) {
    throw SnapshotError::indexWriteFailed(e.what());
  }
  const fs::path path = indexPath();
  try {
    // The first try uses a fixed temporary name; on a FileError it retries with atomicWriteFile's
    // default.
    platform::atomicWriteFile(path, bytes, "snapshots.json.tmp");
  } catch (const platform::FileError&) {
    platform::atomicWriteFile(path, bytes);
  }
}

}  // namespace nodrel::capture
