// capture/salience_pass.h: the salience pass over a transcript tail: each new salient message
// (see salience.h) stores its turn's exchange as a memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "capture/hook_payload.h"
#include "capture/salience.h"
#include "capture/transcript_tail.h"
#include "db/connection.h"
#include "store/write_state.h"

namespace nodrel::capture {

// What a salience pass over one tail has to do, found once a run: asking whether there is any
// work and doing it read the messages' phrases once.
struct SalienceWork {
  std::size_t boundary = 0;             // the tail's messages before it can be handled now
  std::vector<SalienceSignal> signals;  // the new salient ones among them
};

struct SaliencePassResult {
  std::int64_t count = 0;
  std::size_t stop = 0;        // the tail's messages before this index are done
  std::exception_ptr failure;  // what ended the pass early, when a write failed
};

// Stores the exchange around each new salient message of the tail. While the session goes on,
// the pass ends before an open question (a later run sees its answer); once it has ended
// (`sessionEnded`) the question is stored as it stands. A failed write, or `stopRequested`
// saying so, ends the pass at that message, so the next run starts again there and loses
// nothing; a write refused for capacity has been queued by the write path and is not retried.
SaliencePassResult runSaliencePass(const TranscriptTail& tail, const HookPayload& payload,
                                   bool sessionEnded, db::Connection& connection,
                                   store::WriteState& state,
                                   const std::function<bool()>& stopRequested);

// The same pass over the work that findSalienceWork found in this tail.
SaliencePassResult runSaliencePass(const TranscriptTail& tail, const SalienceWork& work,
                                   const HookPayload& payload, db::Connection& connection,
                                   store::WriteState& state,
                                   const std::function<bool()>& stopRequested);

// The boundary (see runSaliencePass) and the tail's new salient messages before it, each moved
// onto the message whose exchange it stores (a failed question onto the turn that asks it
// again); a remember command is left to its marker.
SalienceWork findSalienceWork(const TranscriptTail& tail, bool sessionEnded);

}  // namespace nodrel::capture
