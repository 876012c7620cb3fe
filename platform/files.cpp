/*
 * Reads regular files without blocking, replaces files atomically through a temporary file renamed
 * over the target, makes private folders and files, narrows permissions, and takes an advisory
 * lock. Each atomic writer opens its temporary file in the target's directory and passes it to
 * finishAtomicWrite, which sets the mode, writes, optionally flushes, closes, renames and then
 * fsyncs the directory. A TemporaryFile unlinks its path when destroyed, so any throw before the
 * rename removes the partial file. A successful rename calls release, which keeps the new file.
 * readFile is readFileFrom at offset zero, and holdsDigestBefore checks a tail that readFileFrom
 * returned.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/sha256.h"

namespace nodrel::platform {
namespace {

std::string describe(const std::string& what, const std::filesystem::path& path, int error) {
  return what + " " + path.string() + ": " + std::strerror(error);
}

// Closes the descriptor and removes the temporary file unless released.
class TemporaryFile {
 public:
  TemporaryFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  // The descriptor is closed before the unlink. After release the path is empty, so nothing is
  // removed.
  ~TemporaryFile() {
    fd_.reset();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }
  // The result of close(2): a write the kernel deferred can fail only here.
  int close() { return ::close(fd_.release()); }
  // Called only after the rename, when the temporary name no longer exists; clearing the path
  // keeps the destructor from unlinking.
  void release() { path_.clear(); }

 private:
  FileDescriptor fd_;
  std::filesystem::path path_;
};

TemporaryFile createTemporaryBeside(const std::filesystem::path& path) {
  std::random_device device;
  const std::filesystem::path directory =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".";
    name += path.filename().string();
    name += ".tmp-";
    // For a target "notes.json" this gives a hidden name such as ".notes.json.tmp-123456".
    name += std::to_string(device());
    const std::filesystem::path candidate = directory / name;
    // 0600 keeps the content from others while it is written; the final mode is set before the
    // rename.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TemporaryFile(fd, candidate);
    // O_EXCL never reuses an existing file. A name clash tries another random name, up to 100
    // times; any other error stops at once.
    if (errno != EEXIST) throw FileError(describe("cannot create a file beside", path, errno));
  }
  throw FileError("cannot create a temporary file beside " + path.string());
}

void writeAll(int fd, std::string_view contents, const std::filesystem::path& path) {
  if (!writeFully(fd, contents)) throw FileError(describe("cannot write", path, errno));
}

// The mode the replacement gets: the owner's alone for Nodrel's files; otherwise the existing
// file's, or what the umask leaves of 0666 for a new one, as a plain write would give.
mode_t replacementMode(const std::filesystem::path& path, FileAccess access) {
  if (access == FileAccess::OwnerOnly) return kPrivateFileMode;
  struct stat existing {};
  // Masking with 07777 keeps the permission and setuid, setgid and sticky bits and drops the
  // file-type bits.
  if (::stat(path.c_str(), &existing) == 0) return existing.st_mode & 07777;
  // The umask can be read only by setting it, so it is restored right away. With umask 022 a new
  // file gets 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

void finishAtomicWrite(TemporaryFile& temp, const std::filesystem::path& path,
                       std::string_view contents, FileAccess access, bool durable = true) {
  if (::fchmod(temp.fd(), replacementMode(path, access)) != 0) {
    throw FileError(describe("cannot set the permissions of", path, errno));
  }
  writeAll(temp.fd(), contents, path);
  // Flushing before the rename means the new name never points at content still only in memory.
  if (durable && ::fsync(temp.fd()) != 0) throw FileError(describe("cannot flush", path, errno));
  // A write error the kernel deferred can surface only at close, so the close is checked before
  // the rename.
  if (temp.close() != 0) throw FileError(describe("cannot write", path, errno));
  if (::rename(temp.path().c_str(), path.c_str()) != 0) {
    throw FileError(describe("cannot replace", path, errno));
  }
  temp.release();
  if (!durable) return;
  // The rename itself lives in the directory; without this a crash may bring the old file back.
  const std::filesystem::path directory =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const FileDescriptor dirFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failed directory open or fsync is ignored; by this point the file has already been replaced.
  if (dirFd.valid()) ::fsync(dirFd.get());
}

}  // namespace

bool writeFully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write advances past the bytes written, and the loop sends the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes) {
  auto tail = readFileFrom(path, 0, maxBytes);
  if (!tail) return std::nullopt;
  return std::move(tail->bytes);
}

std::optional<FileTail> readFileFrom(const std::filesystem::path& path, std::uint64_t offset,
                                     std::size_t maxBytes) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting for one.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  // fstat on the opened descriptor checks the same file that will be read. Anything but a regular
  // file is refused.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileTail tail;
  tail.size = static_cast<std::uint64_t>(st.st_size);
  // With size 100, offset 40 and maxBytes 1000, the limit is 60; an offset of 150 gives 0, so
  // nothing is read.
  const std::uint64_t available = tail.size > offset ? tail.size - offset : 0;
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(available, maxBytes));
  tail.bytes.reserve(limit);
  char buffer[65536];
  std::uint64_t position = offset;
  while (tail.bytes.size() < limit) {
    const std::size_t want = std::min(sizeof buffer, limit - tail.bytes.size());
    const ssize_t n = ::pread(fd.get(), buffer, want, static_cast<off_t>(position));
    if (n < 0) {
      if (errno == EINTR) continue;
      // EAGAIN ends the read early; the bytes read so far are returned.
      if (errno == EAGAIN) break;
      return std::nullopt;
    }
    // End of file before the limit means the file shrank after the fstat.
    if (n == 0) break;
    tail.bytes.append(buffer, static_cast<std::size_t>(n));
    position += static_cast<std::uint64_t>(n);
  }
  return tail;
}

bool holdsDigestBefore(const FileTail& tail, std::uint64_t start, std::uint64_t offset,
                       std::string_view digest) {
  // A size below offset means the file was truncated below the point the caller kept.
  if (tail.size < offset) return false;
  if (digest.empty()) return true;
  // The caller's precondition is start <= offset. With start 100 and offset 160, the first 60
  // bytes of the tail are hashed.
  const auto before = static_cast<std::size_t>(offset - start);
  if (tail.bytes.size() < before) return false;
  return sha256Hex(std::string_view(tail.bytes).substr(0, before)) == digest;
}

void atomicWriteFile(const std::filesystem::path& path, std::string_view contents,
                     FileAccess access) {
  TemporaryFile temp = createTemporaryBeside(path);
  finishAtomicWrite(temp, path, contents, access);
}

void atomicWriteFile(const std::filesystem::path& path, std::string_view contents,
                     const std::string& temporaryName, FileAccess access) {
  const std::filesystem::path directory =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::filesystem::path temporary = directory / temporaryName;
  // O_NOFOLLOW: a link planted under the temporary name must not redirect the write.
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw FileError(describe("cannot create", temporary, errno));
  TemporaryFile temp(fd, temporary);
  finishAtomicWrite(temp, path, contents, access);
}

void replaceFile(const std::filesystem::path& path, std::string_view contents) {
  TemporaryFile temp = createTemporaryBeside(path);
  // Skipping durability leaves out the file's fsync and the directory's fsync; the rename still
  // makes the swap atomic for readers.
  finishAtomicWrite(temp, path, contents, FileAccess::OwnerOnly, /*durable=*/false);
}

bool createPrivateFolders(const std::filesystem::path& path) {
  std::error_code ec;
  // is_directory follows links, so a link to a directory counts as done.
  if (std::filesystem::is_directory(path, ec)) return true;
  // Anything else at the path, even a dangling link, makes the call fail rather than overwrite it.
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return false;
  const std::filesystem::path parent = path.parent_path();
  // Parents are made first, recursively. The parent != path test stops at the root, whose parent
  // is itself.
  if (!parent.empty() && parent != path && !createPrivateFolders(parent)) return false;
  // mkdir's mode passes through the umask, which may take the owner's own bits; the chmod puts
  // exactly the private mode on the folder this call made, and on no other.
  if (::mkdir(path.c_str(), kPrivateFolderMode) == 0) {
    ::chmod(path.c_str(), kPrivateFolderMode);
    return true;
  }
  // Another process may have made it in the meantime.
  return errno == EEXIST && std::filesystem::is_directory(path, ec);
}

bool createPrivateFile(const std::filesystem::path& path) {
  const FileDescriptor fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
  if (!fd.valid()) return false;
  // The fchmod sets the exact mode whatever the umask took from the open.
  return ::fchmod(fd.get(), kPrivateFileMode) == 0;
}

bool tightenToOwner(const std::filesystem::path& path) {
  struct stat st {};
  // lstat examines the link itself, so a link is never followed to its target.
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return false;
  // Masking with 07700 keeps the owner's bits and the special bits: 0755 becomes 0700 and 02775
  // becomes 02700.
  return ::chmod(path.c_str(), st.st_mode & 07700) == 0;
}

void tightenTreeToOwner(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::recursive_directory_iterator entries(
      folder, std::filesystem::directory_options::skip_permission_denied, ec);
  // Directory links are not followed by default. The walk stops at the first error, and unreadable
  // folders are skipped.
  for (auto end = std::filesystem::end(entries); !ec && entries != end; entries.increment(ec)) {
    tightenToOwner(entries->path());
  }
  tightenToOwner(folder);
}

FileLock::FileLock(const std::filesystem::path& path) {
  const std::filesystem::path lockPath = path.string() + ".lock";
  // The lock file is created if missing and is never removed, so every process locks the same
  // inode.
  fd_.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode));
  if (!fd_.valid()) throw FileError(describe("cannot open the lock file", lockPath, errno));
  struct stat st {};
  // Only a lock file this user owns is narrowed to the private mode.
  if (::fstat(fd_.get(), &st) == 0 && st.st_uid == ::geteuid() &&
      (st.st_mode & 07777) != kPrivateFileMode) {
    ::fchmod(fd_.get(), kPrivateFileMode);
  }
  // This blocks until any other holder lets go; an interrupted wait starts again.
  while (::flock(fd_.get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    fd_.reset();
    throw FileError(describe("cannot lock", lockPath, error));
  }
}

bool FileLock::held(const std::filesystem::path& path) {
  const std::filesystem::path lockPath = path.string() + ".lock";
  // A read-only open is enough for flock.
  FileDescriptor fd(::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  // A shared lock is refused only while an exclusive one is held; it is given back at once.
  int result = 0;
  do {
    result = ::flock(fd.get(), LOCK_SH | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  // EWOULDBLOCK means an exclusive lock is held now, including one held by this process through
  // another open of the file.
  if (result != 0) return errno == EWOULDBLOCK;
  ::flock(fd.get(), LOCK_UN);
  return false;
}

}  // namespace nodrel::platform
