/*
 * Tells whether the program the hooks run is a different build from the running one.
 * runningProgram reads the path of /proc/self/exe. isOtherBuild first checks cheap facts (same
 * file, different size) and only then compares both files in 64 KiB chunks. Any open, stat or read
 * failure gives false, so no warning is raised.
 */
#include "cli/hook_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "platform/file_descriptor.h"

namespace nodrel::cli {
namespace {

// Reads up to `buffer.size()` bytes, going on after short reads; -1 on an error.
ssize_t readSome(int fd, std::array<char, 65536>& buffer) {
  std::size_t filled = 0;
  // Filling the whole buffer except at end of file keeps both files' chunks aligned, so equal
  // files give equal counts on every pass.
  while (filled < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(filled);
}

}  // namespace

std::optional<std::filesystem::path> runningProgram() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::nullopt;
  return self;
}

bool isOtherBuild(const std::filesystem::path& installed, const std::filesystem::path& running) {
  const platform::FileDescriptor theirs(::open(installed.c_str(), O_RDONLY | O_CLOEXEC));
  const platform::FileDescriptor ours(::open(running.c_str(), O_RDONLY | O_CLOEXEC));
  // A file that cannot be opened is not reported as another build.
  if (!theirs.valid() || !ours.valid()) return false;
  struct stat theirStat {};
  struct stat ourStat {};
  if (::fstat(theirs.get(), &theirStat) != 0 || ::fstat(ours.get(), &ourStat) != 0) return false;
  if (!S_ISREG(theirStat.st_mode) || ::access(installed.c_str(), X_OK) != 0) return false;
  // Same device and inode means it is the same file, as when the installed copy itself is running.
  if (theirStat.st_dev == ourStat.st_dev && theirStat.st_ino == ourStat.st_ino) return false;
  if (theirStat.st_size != ourStat.st_size) return true;
  // A copy of this very program (install -D) is the same build.
  std::array<char, 65536> theirBytes{};
  std::array<char, 65536> ourBytes{};
  for (;;) {
    const ssize_t theirCount = readSome(theirs.get(), theirBytes);
    const ssize_t ourCount = readSome(ours.get(), ourBytes);
    if (theirCount < 0 || ourCount < 0) return false;
    if (theirCount != ourCount) return true;
    // Both files ended together with every chunk equal.
    if (theirCount == 0) return false;
    if (!std::equal(theirBytes.begin(), theirBytes.begin() + theirCount, ourBytes.begin())) {
      return true;
    }
  }
}

}  // namespace nodrel::cli
