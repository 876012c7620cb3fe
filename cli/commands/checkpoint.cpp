// `nodrel checkpoint`: the Stop hook, after every assistant turn. Reads its payload from standard
// input and leaves the turn's work to capture::checkpointTurn; a payload without a session or a
// transcript is status 1.
#include <string_view>

#include "capture/hook_payload.h"
#include "capture/turn_checkpoint.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/standard_input.h"

namespace nodrel::cli {
namespace {

constexpr std::string_view kPrefix = "nodrel checkpoint: ";

int stopHook(std::string_view input, const capture::Diagnostics& diagnostics) {
  const capture::PayloadReading reading = capture::readHookPayload(input);
  if (reading.status == capture::PayloadStatus::Ignored) return 0;
  if (reading.status == capture::PayloadStatus::Missing) {
    diagnostics("nodrel checkpoint: missing session_id or transcript_path in stdin payload\n");
    return 1;
  }
  capture::checkpointTurn(reading.payload, kPrefix, diagnostics);
  return 0;
}

}  // namespace

int runCheckpoint(Arguments) { return stopHook(readStandardInput(), writeErr); }

}  // namespace nodrel::cli
