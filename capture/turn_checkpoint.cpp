#include "capture/turn_checkpoint.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/marker_placement.h"
#include "capture/pending_captures.h"
#include "capture/salience_pass.h"
#include "capture/session_capture.h"
#include "capture/session_watermark.h"
#include "capture/transcript_tail.h"
#include "db/connection.h"
#include "db/data_store.h"
#include "platform/interruption.h"
#include "store/write_state.h"

namespace nodrel::capture {
namespace {

void saveIfMoved(const HookPayload& payload, const TranscriptTail& tail, std::size_t stop) {
  const SessionWatermark next = watermarkBefore(tail, stop);
  if (next != tail.base) saveWatermark(payload.sessionID, next);
}

}  // namespace

void checkpointTurn(const HookPayload& payload, std::string_view prefix,
                    const Diagnostics& diagnostics) {
  const bool captureOff = captureLevelIsOff();
  const std::vector<Marker> markers = loadMarkers(payload.cwd);
  // Runs after every turn: with nothing to do, leave before the database or the transcript.
  if (captureOff && markers.empty()) return;

  const platform::InterruptionGuard guard;
  const std::function<bool()> stopRequested = [&guard] { return guard.interrupted(); };

  TranscriptTail tail;
  SalienceWork salience;
  std::optional<platform::Instant> earliest;
  std::optional<platform::Instant> latest;
  if (!captureOff) {
    tail = readTranscriptTail(payload.sessionID, payload.transcriptPath);
    // The host runs this hook before it writes the turn's answer; the payload carries it.
    addPayloadAnswer(tail, payload.lastAssistantMessage);
    salience = findSalienceWork(tail, /*sessionEnded=*/false);
    earliest = tail.base.earliest;
    latest = tail.base.latest;
    widenSpan(earliest, latest, tail.earliest);
    widenSpan(earliest, latest, tail.latest);
    for (std::size_t i = tail.firstNew; i < tail.messages.size(); ++i) {
      widenSpan(earliest, latest, tail.messages[i].timestamp);
    }
  }
  // A marker needs the exchange it was set in, which may lie before the watermark: the whole
  // transcript is read, but only when some marker could fall inside it.
  const bool markerWork = std::any_of(markers.begin(), markers.end(), [&](const Marker& marker) {
    return mayBePlaced(marker, earliest, latest);
  });
  const bool pendingWork = !captureOff && pendingCapturesWaiting();
  if (salience.signals.empty() && !markerWork && !pendingWork) {
    if (!captureOff) saveIfMoved(payload, tail, salience.boundary);
    return;
  }

  // The writes of this run share one queue, spilled before the run ends.
  store::WriteState state;
  try {
    // A hooks-only user may have neither started the server nor run `nodrel-app init`: the
    // file and its tables are made here, as the server makes them, rather than lose the turn.
    db::Connection connection = db::openDataStore(db::hookOpenOptions());

    if (!captureOff) {
      const SaliencePassResult pass =
          runSaliencePass(tail, salience, payload, connection, state, stopRequested);
      saveIfMoved(payload, tail, pass.stop);
      if (pass.count >= 1) {
        diagnostics(std::string(prefix) + std::to_string(pass.count) +
                    " salience capture(s) from session " + payload.sessionID + "\n");
      }
    }
    if (markerWork && !guard.interrupted()) {
      consumeMarkers(markers, payload, /*sessionEnded=*/false, connection, state, prefix,
                     diagnostics, stopRequested);
    }
    if (!guard.interrupted()) {
      completePendingCaptures(connection, state, std::nullopt, prefix, diagnostics, stopRequested);
    }
  } catch (const std::exception& e) {
    diagnostics(std::string(prefix) + e.what() + "\n");
  }
  if (guard.interrupted()) {
    diagnostics(std::string(prefix) + "stopped by signal " + std::to_string(guard.signalNumber()) +
                "; the next run goes on from where session " + payload.sessionID + " stopped\n");
  }
  preserveQueuedWrites(state.pending);
}

}  // namespace nodrel::capture
