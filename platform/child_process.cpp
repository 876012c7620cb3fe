/*
 * Starts a program in a forked child with chosen descriptors as its standard streams, waits for
 * it, and turns its wait status into a shell-style exit code. The argument array is built before
 * fork, so the child does no allocation between fork and exec. When exec fails, the child reports
 * its errno through an optional descriptor before exiting.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace nodrel::platform {
namespace {

// Only async-signal-safe calls: this runs between fork and exec.
void attach(int from, int to) {
  if (from < 0) return;
  if (from == to) {
    // dup2 onto itself keeps close-on-exec; the stream must survive the exec.
    ::fcntl(to, F_SETFD, 0);
    return;
  }
  ::dup2(from, to);
}

}  // namespace

pid_t startChild(const std::string& program, const std::vector<std::string>& argv,
                 ChildStreams streams, int startErrorFd) {
  // Everything the child needs is built before fork.
  std::vector<char*> pointers;
  // One extra slot holds the null pointer that execv needs to end the array.
  pointers.reserve(argv.size() + 1);
  for (const auto& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);

  const pid_t pid = ::fork();
  // The parent gets the child's pid, or -1 when fork failed; only the child goes on.
  if (pid != 0) return pid;
  attach(streams.input, STDIN_FILENO);
  attach(streams.output, STDOUT_FILENO);
  attach(streams.error, STDERR_FILENO);
  ::execv(program.c_str(), pointers.data());
  // execv returns only on failure.
  if (startErrorFd >= 0) {
    // errno is saved first, since later calls may change it.
    const int error = errno;
    [[maybe_unused]] ssize_t ignored = ::write(startErrorFd, &error, sizeof error);
  }
  ::_exit(127);
}

int waitForChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

int exitStatusOf(int waitStatus) {
  if (waitStatus < 0) return -1;
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  // For example, a child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

pid_t currentProcessID() { return ::getpid(); }

bool processIsRunning(pid_t pid) {
  if (pid <= 0) return false;
  // Signal 0 only checks the pid; EPERM means the process exists but belongs to another user.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace nodrel::platform
