// capture/turn_checkpoint.h: the Stop hook's work after every assistant turn: store the
// exchanges around the transcript's new salient messages (unless capture is off), turn the
// waiting "/remember" markers of the project directory into memories, and complete the captures
// that earlier runs left pending.
#pragma once

#include <string_view>

#include "capture/hook_payload.h"

namespace nodrel::capture {

// One run for the turn that just ended. With nothing to do it opens neither the database nor the
// transcript; otherwise it creates the database and its tables when they are missing. Each part
// reports as prefix + its line; a failure ends the run as one such line, and SIGTERM, SIGINT or
// SIGHUP end it after the write in progress, with the watermark where it stopped. Writes still
// refused for capacity at the end are kept in the pending-write file. Never throws.
void checkpointTurn(const HookPayload& payload, std::string_view prefix,
                    const Diagnostics& diagnostics);

}  // namespace nodrel::capture
