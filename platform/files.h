// platform/files.h: whole-file reads and atomic writes, private folders and files, and an advisory
// file lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/file_descriptor.h"

namespace nodrel::platform {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes all of `bytes` to the descriptor, going on after short and interrupted writes. False,
// with errno set, when a write fails.
bool writeFully(int fd, std::string_view bytes);

// What readFile takes at most unless told otherwise.
inline constexpr std::size_t kReadFileLimit = std::size_t{256} << 20;

// The bytes of a regular file, at most `maxBytes` of them and never more than its size when
// opened; nothing when it is not a regular file or cannot be opened or read. The open and the
// reads never block, so a FIFO, a device or a /proc file cannot hang the caller: a FIFO or a
// device is refused, and a /proc file reads as the size it reports (mostly empty).
std::optional<std::string> readFile(const std::filesystem::path& path,
                                    std::size_t maxBytes = kReadFileLimit);

// The part of a regular file from `offset` on, read under the rules of readFile: at most
// `maxBytes`, never past the size at open, never blocking. `size` is that size, so a caller can
// tell that the file shrank below an offset it kept.
struct FileTail {
  std::string bytes;
  std::uint64_t size = 0;
};
std::optional<FileTail> readFileFrom(const std::filesystem::path& path, std::uint64_t offset,
                                     std::size_t maxBytes = kReadFileLimit);
// The tail, read from `start`, still holds the bytes before `offset` (at least `start`) whose
// SHA-256 is the lower-case hex `digest`: false when the file no longer reaches `offset` or the
// tail stops short of it. An empty digest (none was taken) asks only that the file reach `offset`.
bool holdsDigestBefore(const FileTail& tail, std::uint64_t start, std::uint64_t offset,
                       std::string_view digest);

// Who may read a file the writers below make. Nodrel's own files hold the user's conversations
// and are the owner's alone (0600, whatever the umask, an existing file's wider mode narrowed);
// a file of another program, such as the host's settings, keeps the mode it has, and a new one
// gets the mode the umask gives.
enum class FileAccess { OwnerOnly, AsBefore };

// Writes to a temporary file in the same directory, fsyncs it and renames it over `path`. Throws
// FileError; on failure `path` is unchanged.
void atomicWriteFile(const std::filesystem::path& path, std::string_view contents,
                     FileAccess access = FileAccess::OwnerOnly);
// The same through a temporary file of a fixed name beside `path` (a stale one left by a crash
// is overwritten); the temporary file is removed when the write fails.
void atomicWriteFile(const std::filesystem::path& path, std::string_view contents,
                     const std::string& temporaryName, FileAccess access = FileAccess::OwnerOnly);

// As atomicWriteFile, without waiting for the disk: a reader sees the old file or the new one
// whole, but after a crash the new one may be lost or read empty. For state that a later run
// can rebuild, written often enough that the flushes would be most of its cost. OwnerOnly.
void replaceFile(const std::filesystem::path& path, std::string_view contents);

// The mode of every folder Nodrel makes for its data, and of every file it writes there.
inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Makes the folder and any missing parents with kPrivateFolderMode, whatever the umask; folders
// already there are left as they are. True when a folder is at the path afterwards; false when
// one could not be made or something else is there. Never throws.
bool createPrivateFolders(const std::filesystem::path& path);

// Creates an empty file with kPrivateFileMode, whatever the umask; false (errno set) when
// anything is already at the path or the file cannot be made.
bool createPrivateFile(const std::filesystem::path& path);

// Takes the group's and others' permission bits off the path when this user owns it and it has
// any; a symbolic link is left alone. True when the mode was changed. Never throws.
bool tightenToOwner(const std::filesystem::path& path);
// tightenToOwner on the folder and on everything below it, without following links, the folder
// itself last. Never throws.
void tightenTreeToOwner(const std::filesystem::path& folder);

// An exclusive advisory lock (flock) on `path` + ".lock", held for the object's lifetime.
// Throws FileError when the lock file cannot be opened.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path);

  // Whether some process holds the lock on `path` + ".lock" now; false when the lock file is
  // missing or cannot be opened. Never throws.
  static bool held(const std::filesystem::path& path);
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  FileDescriptor fd_;  // closing it releases the lock
};

}  // namespace nodrel::platform
