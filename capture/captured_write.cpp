/*
 * Stores what the hooks captured through store::writeMemory. The body's secrets are masked first,
 * and a write never revives a forgotten memory. capturedWrite fills in a write; storeCaptured and
 * storeCapturedOnce mask and store it, and storeCapturedOnce first looks up the masked body's
 * content hash for a copy from the same session.
 */
#include "capture/captured_write.h"

#include <utility>

#include "capture/secret_mask.h"

namespace nodrel::capture {
namespace {

// Writes a body whose secrets are masked, without reviving a forgotten memory.
CaptureResult writeMasked(db::Connection& connection, store::WriteState& state,
                          store::MemoryWrite write) {
  // With revival off, a forgotten body makes writeMemory throw ForgottenMemoryError, reported as
  // Forgotten; any other exception passes to the caller.
  write.reviveForgotten = false;
  try {
    store::writeMemory(write, connection, state);
  } catch (const store::ForgottenMemoryError&) {
    return CaptureResult::Forgotten;
  }
  return CaptureResult::Stored;
}

}  // namespace

store::MemoryWrite capturedWrite(std::string body, std::string tags, std::int64_t importance,
                                 const HookPayload& payload) {
  store::MemoryWrite write;
  write.body = std::move(body);
  write.tier = store::MemoryTier::Episodic;
  write.type = store::MemoryType::Observation;
  write.tags = std::move(tags);
  write.importance = importance;
  // An empty cwd leaves the project unset.
  if (!payload.cwd.empty()) write.project = payload.cwd;
  write.sourceSession = payload.sessionID;
  return write;
}

CaptureResult storeCaptured(db::Connection& connection, store::WriteState& state,
                            store::MemoryWrite write) {
  write.body = maskSecrets(write.body);
  return writeMasked(connection, state, std::move(write));
}

CaptureResult storeCapturedOnce(db::Connection& connection, store::WriteState& state,
                                store::MemoryWrite write) {
  // Masking comes before hashing, since the stored copy is found by the hash of the masked body.
  write.body = maskSecrets(write.body);
  const auto stored = store::fetchMemory(store::memoryContentHash(write.body), connection);
  // A stored copy without a session, or from another session, goes on to be written again.
  if (stored && stored->sourceSession && stored->sourceSession == write.sourceSession) {
    return CaptureResult::AlreadyStored;
  }
  return writeMasked(connection, state, std::move(write));
}

}  // namespace nodrel::capture
