#include "capture/salience_pass.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "capture/captured_write.h"
#include "capture/exchange_assembly.h"
#include "capture/marker_placement.h"
#include "capture/salience.h"
#include "store/capacity.h"

namespace nodrel::capture {
namespace {

// The typed message that asks a failed question again: the next message that begins a turn,
// when the user typed it; nothing while no such turn has come.
std::optional<std::size_t> retryOf(std::size_t failed, const TranscriptTail& tail) {
  for (std::size_t i = failed + 1; i < tail.messages.size(); ++i) {
    if (!opensTurn(tail.messages[i])) continue;
    if (isTypedMessage(tail.messages[i])) return i;
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<SalienceSignal> newSignals(const TranscriptTail& tail, std::size_t boundary) {
  std::vector<SalienceSignal> signals;
  for (SalienceSignal signal : detectSalienceSignals(tail.messages)) {
    auto index = static_cast<std::size_t>(signal.messageIndex);
    if (index < tail.firstNew || index >= boundary) continue;
    // The remember command's note is the marker's; the marker stores the exchange it flags.
    if (isRememberCommand(tail.messages[index])) continue;
    // A question the host failed to put to the model has no answer of its own: its exchange is
    // the turn that asks it again, or none yet.
    while (isFailedQuestion(index, tail.messages)) {
      const std::optional<std::size_t> retry = retryOf(index, tail);
      if (!retry || *retry >= boundary) break;
      index = *retry;
    }
    if (isFailedQuestion(index, tail.messages)) continue;
    signal.messageIndex = static_cast<std::ptrdiff_t>(index);
    // A failed try moved onto its retry gives the retry's exchange once.
    if (std::any_of(signals.begin(), signals.end(), [&](const SalienceSignal& s) {
          return s.messageIndex == signal.messageIndex;
        })) {
      continue;
    }
    signals.push_back(signal);
  }
  return signals;
}

// Where the next run starts again for the signal at `index`: its turn's question, so the turn's
// reply is read whole again.
std::size_t restartIndex(const TranscriptTail& tail, std::ptrdiff_t index) {
  const auto at = static_cast<std::size_t>(index);
  const std::optional<std::size_t> question = turnQuestionIndex(at, tail.messages);
  if (!question || *question < tail.firstNew) return tail.firstNew;
  return *question;
}

}  // namespace

SalienceWork findSalienceWork(const TranscriptTail& tail, bool sessionEnded) {
  SalienceWork work;
  work.boundary =
      sessionEnded ? tail.messages.size() : openQuestionIndex(tail).value_or(tail.messages.size());
  work.signals = newSignals(tail, work.boundary);
  return work;
}

SaliencePassResult runSaliencePass(const TranscriptTail& tail, const HookPayload& payload,
                                   bool sessionEnded, db::Connection& connection,
                                   store::WriteState& state,
                                   const std::function<bool()>& stopRequested) {
  return runSaliencePass(tail, findSalienceWork(tail, sessionEnded), payload, connection, state,
                         stopRequested);
}

SaliencePassResult runSaliencePass(const TranscriptTail& tail, const SalienceWork& work,
                                   const HookPayload& payload, db::Connection& connection,
                                   store::WriteState& state,
                                   const std::function<bool()>& stopRequested) {
  SaliencePassResult pass;
  pass.stop = work.boundary;
  // The turn whose exchange this pass last handled. A turn's second signal gives the same
  // exchange as its first; stopping between them would make the next run, which starts again
  // at the turn's question, store that exchange once more.
  std::optional<std::size_t> handledTurn;
  for (const SalienceSignal& signal : work.signals) {
    const std::optional<std::size_t> turn =
        turnQuestionIndex(static_cast<std::size_t>(signal.messageIndex), tail.messages);
    const bool sameTurn = turn && turn == handledTurn;
    handledTurn = turn;
    if (!sameTurn && stopRequested && stopRequested()) {
      pass.stop = restartIndex(tail, signal.messageIndex);
      break;
    }
    std::string text = exchangeText(signal.messageIndex, tail.messages);
    if (text.empty() || text == "(empty)") continue;
    store::MemoryWrite write = capturedWrite(std::move(text), "salience,auto_capture", 5, payload);
    // The user correcting the assistant replaces what was stored on the matter before.
    write.correctsEarlier = signal.kind == SalienceSignal::Kind::CorrectionUser;
    try {
      if (storeCaptured(connection, state, std::move(write)) == CaptureResult::Stored) {
        ++pass.count;
      }
    } catch (const store::WriteBlockedError&) {
    } catch (const std::exception&) {
      pass.stop = restartIndex(tail, signal.messageIndex);
      pass.failure = std::current_exception();
      break;
    }
  }
  return pass;
}

}  // namespace nodrel::capture
