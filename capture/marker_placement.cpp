#include "capture/marker_placement.h"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "capture/captured_body.h"
#include "capture/captured_write.h"
#include "capture/exchange_assembly.h"
#include "capture/exchange_preview.h"
#include "capture/secret_mask.h"
#include "db/savepoint.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/uuid.h"
#include "store/write_path.h"

namespace nodrel::capture {
namespace {

using Role = TranscriptMessage::Role;

constexpr std::string_view kInsertCheckpoint = R"sql(INSERT OR IGNORE INTO checkpoints
    (id, session_id, project_path, marker_created_at, consumed_at, note)
VALUES (?, ?, ?, ?, ?, ?))sql";

constexpr std::string_view kCheckpointRecorded =
    R"sql(SELECT 1 FROM checkpoints WHERE id = ? LIMIT 1)sql";

// A marker's row is keyed by its file, so a run killed between the commit and the file's
// removal leaves a marker that the next run finds recorded and only removes.
std::string checkpointID(const Marker& marker) {
  return platform::nameBasedUUID("checkpoint-marker:" + marker.url.filename().string());
}

// The user turn that ran the remember command is not the exchange being remembered: the
// command as typed, or an older host's plain prompt that ran the marker command.
constexpr std::string_view kRememberCommand = "/remember";
constexpr std::string_view kRememberCommandMention = "remember-mark";

bool isAnchorCandidate(const TranscriptMessage& message) {
  return isTypedMessage(message) && !isRememberCommand(message);
}

// The typed message at `index` followed by the assistant messages of its turn.
std::vector<TranscriptMessage> windowFrom(std::size_t index,
                                          std::span<const TranscriptMessage> messages) {
  std::vector<TranscriptMessage> window{messages[index]};
  for (std::size_t i = index + 1; i < messages.size() && !opensTurn(messages[i]); ++i) {
    if (messages[i].role == Role::Assistant) window.push_back(messages[i]);
  }
  return window;
}

std::optional<std::string> optionalString(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// No message after the anchor's begins another turn.
bool isLastTurn(std::size_t anchor, std::span<const TranscriptMessage> messages) {
  for (std::size_t i = anchor + 1; i < messages.size(); ++i) {
    if (opensTurn(messages[i])) return false;
  }
  return true;
}

// The body a flagged exchange's memory has when its note goes in front of its question.
std::string notedBody(const std::string& stored, const std::string& note) {
  const auto parts = splitExchangeBody(stored);
  if (!parts) return stored;
  return questionAndAnswerBody("[" + note + "] " + std::string(parts->question), parts->answer);
}

// One memory a flagged exchange: the copy this session stored already (by salience, or as a
// notable exchange) is raised; otherwise the exchange is stored as those passes would store it
// and then raised, so that a pass storing it later finds it instead of adding another.
void placeMarkedExchange(std::span<const TranscriptMessage> window,
                         const std::optional<std::string>& note, std::string body,
                         const HookPayload& payload, db::Connection& connection,
                         store::WriteState& state) {
  constexpr std::string_view kTags = "checkpoint,remember";
  constexpr std::int64_t kImportance = 9;
  const bool hasNote = note && !note->empty();
  const std::string plain = maskSecrets(markerMemoryBody(window, std::nullopt));
  const std::string plainID = store::memoryContentHash(plain);
  std::optional<store::Memory> stored = store::fetchMemory(plainID, connection);
  const bool exchange = window.size() >= 2 && window.front().role == Role::User;
  if (!stored && exchange) {
    const std::string prefix = "Q: " + maskSecrets(window.front().text) + "\n\nA: ";
    std::optional<std::string> project;
    if (!payload.cwd.empty()) project = payload.cwd;
    stored = store::findSessionMemory(project, payload.sessionID, prefix, connection);
  }
  // Flagged again: raising what was stored counts one more use of it, as a second write of its
  // body would.
  const bool reused = stored.has_value();
  if (!stored) {
    if (!exchange) {
      // A question or an answer alone: no pass stores it, so it is stored as it is.
      storeCaptured(connection, state,
                    capturedWrite(std::move(body), std::string(kTags), kImportance, payload));
      return;
    }
    if (storeCaptured(connection, state,
                      capturedWrite(plain, std::string(kTags), kImportance, payload)) ==
        CaptureResult::Forgotten) {
      return;  // a forgotten exchange stays forgotten
    }
    stored = store::fetchMemory(plainID, connection);
    if (!stored) return;
  }
  const std::string raised =
      hasNote ? maskSecrets(notedBody(stored->body, cutText(*note, kMaxCapturedBodyCharacters)))
              : stored->body;
  store::raiseMemory(*stored, kImportance, kTags, raised, reused, connection);
}

}  // namespace

bool isRememberCommand(const TranscriptMessage& message) {
  if (message.role != Role::User) return false;
  if (message.text == kRememberCommand) return true;
  if (message.text.starts_with(std::string(kRememberCommand) + " ")) return true;
  return message.text.find(kRememberCommandMention) != std::string::npos;
}

std::optional<platform::Instant> parseMarkerDate(std::string_view text) {
  return parseTranscriptDate(text);
}

std::vector<Marker> loadMarkers(const std::string& cwd) {
  const std::filesystem::path directory = platform::NodrelPaths::checkpointsDirectory();
  std::vector<Marker> markers;
  std::error_code ec;
  std::filesystem::directory_iterator entries(directory, ec);
  if (ec) return markers;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path path = it->path();
    if (path.extension() != ".json") continue;
    auto text = platform::readFile(path);
    if (!text) continue;
    const auto object = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (object.is_discarded() || !object.is_object()) continue;
    auto markerCwd = optionalString(object, "cwd");
    if (!markerCwd || platform::normaliseProjectPath(*markerCwd) != cwd) continue;
    Marker marker;
    marker.url = path;
    marker.cwd = std::move(*markerCwd);
    marker.rawCreatedAt = optionalString(object, "created_at");
    if (marker.rawCreatedAt) marker.createdAt = parseMarkerDate(*marker.rawCreatedAt);
    marker.note = optionalString(object, "note");
    markers.push_back(std::move(marker));
  }
  return markers;
}

bool mayBePlaced(const Marker& marker, const std::optional<platform::Instant>& earliest,
                 const std::optional<platform::Instant>& latest) {
  return !(marker.createdAt && earliest && latest &&
           (*marker.createdAt < *earliest || *marker.createdAt > *latest));
}

std::vector<TranscriptMessage> lastExchange(std::span<const TranscriptMessage> messages) {
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (isAnchorCandidate(messages[i])) return windowFrom(i, messages);
  }
  return {};
}

std::optional<std::size_t> markerAnchor(std::optional<platform::Instant> createdAt,
                                        std::span<const TranscriptMessage> messages) {
  std::optional<std::size_t> last;
  std::optional<std::size_t> winner;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const TranscriptMessage& message = messages[i];
    if (!isAnchorCandidate(message)) continue;
    last = i;
    if (createdAt && message.timestamp && *message.timestamp <= *createdAt) winner = i;
  }
  return winner ? winner : last;
}

std::vector<TranscriptMessage> markerExchange(std::optional<platform::Instant> createdAt,
                                              std::span<const TranscriptMessage> messages) {
  const std::optional<std::size_t> anchor = markerAnchor(createdAt, messages);
  if (!anchor) return {};
  return windowFrom(*anchor, messages);
}

std::string markerMemoryBody(std::span<const TranscriptMessage> window,
                             const std::optional<std::string>& note) {
  std::string user;
  std::vector<std::string_view> texts;
  for (const TranscriptMessage& message : window) {
    if (message.role == Role::Assistant) {
      texts.push_back(message.text);
    } else {
      if (!user.empty()) user += "\n\n";
      user += message.text;
    }
  }
  if (note && !note->empty()) {
    user = "[" + cutText(*note, kMaxCapturedBodyCharacters) + "] " + user;
  }
  std::erase_if(texts, [](std::string_view text) { return text.empty(); });
  if (!user.empty() && !texts.empty()) return exchangeBody(user, texts);
  if (!user.empty()) return labelledBody("Q: ", user);
  if (!texts.empty()) {
    return "A: " +
           assembleReply(texts, kMaxCapturedBodyCharacters - std::string_view("A: ").size());
  }
  return "";
}

std::int64_t consumeMarkers(std::span<const Marker> markers, const HookPayload& payload,
                            bool sessionEnded, db::Connection& connection, store::WriteState& state,
                            std::string_view prefix, const Diagnostics& diagnostics,
                            const std::function<bool()>& stopRequested) {
  if (markers.empty()) return 0;
  // Each marker's row key, from its file's name.
  std::vector<std::string> ids;
  for (const Marker& marker : markers) ids.push_back(checkpointID(marker));
  TranscriptPiece transcript;
  if (auto text = platform::readFile(payload.transcriptPath)) {
    transcript = parseTranscriptPiece(*text);
  }
  const std::vector<TranscriptMessage>& messages = transcript.messages;
  std::optional<platform::Instant> earliest = transcript.earliest;
  std::optional<platform::Instant> latest = transcript.latest;
  for (const TranscriptMessage& message : messages) widenSpan(earliest, latest, message.timestamp);
  // The session is over: a marker set in its last turn may be newer than every line of it.
  if (sessionEnded && earliest) latest = platform::now();

  std::int64_t consumed = 0;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    const Marker& marker = markers[i];
    if (stopRequested && stopRequested()) break;
    // Nothing read, or outside the span: left for a later run.
    if (messages.empty() || !mayBePlaced(marker, earliest, latest)) continue;
    // A transcript with nothing the user typed leaves the note alone.
    const std::optional<std::size_t> anchor = markerAnchor(marker.createdAt, messages);
    std::vector<TranscriptMessage> window =
        anchor ? windowFrom(*anchor, messages) : std::vector<TranscriptMessage>{};
    // The turn still at work when the host ran the hook: its answer is the payload's, unless
    // that is the error the host wrote in the assistant's place.
    const bool payloadAnswers =
        payload.lastAssistantMessage &&
        std::find(transcript.hostAnswers.begin(), transcript.hostAnswers.end(),
                  *payload.lastAssistantMessage) == transcript.hostAnswers.end();
    if (anchor && payloadAnswers && isLastTurn(*anchor, messages) &&
        (window.size() < 2 || window.back().text != *payload.lastAssistantMessage)) {
      window.push_back({Role::Assistant, *payload.lastAssistantMessage});
    }
    // A turn that ended in tool calls before its answer was written waits for the answer, as
    // long as the session goes on: a memory of the question alone says less than the user saw.
    const bool answered = window.size() >= 2;
    if (anchor && !answered && !sessionEnded) continue;
    std::string body = markerMemoryBody(window, marker.note);
    if (body.empty()) continue;
    const std::string rowNote =
        maskSecrets(cutText(marker.note.value_or(""), kMaxCapturedBodyCharacters));
    // A recorded marker was placed by a run stopped before it removed the file: only removed.
    if (!connection.scalar(kCheckpointRecorded, {db::text(ids[i])})) {
      // The memory and the marker's row commit together: neither stands without the other.
      db::Savepoint placed(connection, "nodrel_checkpoint");
      placeMarkedExchange(window, marker.note, std::move(body), payload, connection, state);
      connection.run(kInsertCheckpoint,
                     {db::text(ids[i]), db::text(payload.sessionID), db::text(payload.cwd),
                      db::text(marker.rawCreatedAt.value_or("")),
                      db::text(platform::currentTimestampText()), db::text(rowNote)});
      placed.commit();
      ++consumed;
    }
    std::error_code removeError;
    std::filesystem::remove(marker.url, removeError);
  }
  if (consumed >= 1) {
    diagnostics(std::string(prefix) + std::to_string(consumed) +
                " checkpoint(s) captured from session " + payload.sessionID + "\n");
  }
  return consumed;
}

}  // namespace nodrel::capture
