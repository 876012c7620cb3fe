// capture/pending_captures.h: sessions whose end-of-session capture is not known to be complete.
// The host runs SessionEnd once, so a capture lists its session before it stores anything and
// unlists it once the session is recorded as captured: a capture that fails, or is killed
// outright, leaves its session in this small list in the data directory for the next hook run
// of any session to capture.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace nodrel::capture {

struct PendingCapture {
  std::string sessionID;
  std::string transcriptPath;
  std::string cwd;
  // The capture that is running for the session, when one is: another hook run leaves the
  // entry to it while it lives. 0 when none is (a capture that failed and gave it up).
  pid_t capturingPID = 0;
  std::int64_t capturingSince = 0;  // seconds since 1970, with capturingPID

  friend bool operator==(const PendingCapture&, const PendingCapture&) = default;
};

// At most this many sessions wait; a newer one is refused (PendingCapturesFull), never an
// older one dropped.
inline constexpr std::size_t kMaxPendingCaptures = 100;

// Bytes a list of kMaxPendingCaptures entries can need; a larger file is no list of ours.
inline constexpr std::uintmax_t kMaxPendingCapturesBytes = std::uintmax_t{1} << 20;

// The list holds kMaxPendingCaptures sessions and the session to add is not one of them.
class PendingCapturesFull : public std::runtime_error {
 public:
  PendingCapturesFull()
      : std::runtime_error("the pending-captures list is full (" +
                           std::to_string(kMaxPendingCaptures) + " sessions wait)") {}
};

// "pending-captures.json" in the data directory.
std::filesystem::path pendingCapturesPath();

// True when a list file, or a list set aside, is there (no read): the cheap test of a hook with
// no work.
bool pendingCapturesWaiting();

// The waiting sessions, oldest first; empty when there is no list or it is unreadable. A file
// over kMaxPendingCapturesBytes, with more than kMaxPendingCaptures entries, or that is no JSON
// list, is never read whole by every hook run: it is renamed to "pending-captures.json.set-aside"
// (or ".set-aside-2", … beside an earlier one) and `setAside`, when given, receives the one line
// that says so. Its entries are not lost: updatePendingCaptures moves them back into the list,
// oldest first, as it gains room.
std::vector<PendingCapture> loadPendingCaptures(std::string* setAside = nullptr);

// Adds the sessions in `add` (replacing an entry of the same session) and removes the sessions
// listed in `done`, then refills the list from a list set aside while it has room. The list is
// changed under a file lock, so hook runs of several sessions at once lose none of each other's
// entries. Throws PendingCapturesFull when a new session finds the list full (nothing is then
// changed), platform::FileError when the list cannot be written.
void updatePendingCaptures(const std::vector<PendingCapture>& add,
                           const std::vector<std::string>& done);

// True when the entry's own capture is still running, so another hook run must leave it.
bool capturedElsewhere(const PendingCapture& entry);

}  // namespace nodrel::capture
