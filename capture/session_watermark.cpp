/*
 * Keeps each session's transcript scan position as one small JSON file, named by a hash of the
 * session id. loadWatermark accepts a file only when it holds a string "transcript_path" and an
 * unsigned "offset"; the other fields are optional, and a missing or wrongly typed one is simply
 * left unset. saveWatermark builds the same JSON, writes it with platform::replaceFile and
 * swallows any exception, so its callers never see a failure. Stale files are removed as part of
 * saving, but only when a session saves for the first time.
 */
#include "capture/session_watermark.h"

#include <chrono>
#include <exception>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sha256.h"

namespace nodrel::capture {
namespace {

using nlohmann::json;

// Thirty days, given in hours; removeUntouched deletes watermark files whose last write is older
// than this.
constexpr auto kUntouchedLifetime = std::chrono::hours(24 * 30);

// Session ids come from the payload: hashed, one can name no other file.
std::filesystem::path watermarkPath(const std::string& sessionID) {
  // The same id always hashes to the same name, which is how loadWatermark finds what
  // saveWatermark wrote.
  return watermarkDirectory() / (platform::sha256Hex(sessionID) + ".json");
}

// Returns nothing when the key is absent or not a string; otherwise returns whatever the shared
// formatter's parse gives for the text.
std::optional<platform::Instant> instantAt(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return platform::sharedTimestampFormatter().parse(it->get_ref<const std::string&>());
}

// Errors only stop or skip: an unreadable directory ends the loop, and an entry whose time cannot
// be read is left alone. Only ".json" files are considered.
void removeUntouched(const std::filesystem::path& directory) {
  std::error_code ec;
  const auto cutoff = std::filesystem::file_time_type::clock::now() - kUntouchedLifetime;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code entryError;
    if (it->path().extension() != ".json") continue;
    // The non-throwing last_write_time returns the minimum time on error, which would pass the
    // cutoff test, so the error check is what keeps such a file.
    if (it->last_write_time(entryError) < cutoff && !entryError) {
      std::filesystem::remove(it->path(), entryError);
    }
  }
}

}  // namespace

std::filesystem::path watermarkDirectory() {
  return platform::NodrelPaths::directory("watermarks");
}

std::optional<SessionWatermark> loadWatermark(const std::string& sessionID) {
  const std::filesystem::path file = watermarkPath(sessionID);
  auto bytes = platform::readFile(file);
  if (!bytes) return std::nullopt;
  // With exceptions off, bad JSON parses to a discarded value, which is not an object, so a
  // corrupt file returns nothing instead of throwing.
  const json object = json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return std::nullopt;
  auto path = object.find("transcript_path");
  auto offset = object.find("offset");
  if (path == object.end() || !path->is_string() || offset == object.end() ||
      !offset->is_number_unsigned()) {
    return std::nullopt;
  }
  SessionWatermark watermark;
  watermark.transcriptPath = path->get<std::string>();
  watermark.offset = offset->get<std::uint64_t>();
  if (auto question = object.find("last_question");
      question != object.end() && question->is_string()) {
    watermark.lastQuestion = question->get<std::string>();
  }
  watermark.earliest = instantAt(object, "earliest");
  watermark.latest = instantAt(object, "latest");
  if (auto digest = object.find("digest"); digest != object.end() && digest->is_string()) {
    watermark.digest = digest->get<std::string>();
  }
  if (auto answer = object.find("payload_answer"); answer != object.end() && answer->is_string()) {
    watermark.payloadAnswer = answer->get<std::string>();
  }
  return watermark;
}

void saveWatermark(const std::string& sessionID, const SessionWatermark& watermark) {
  try {
    const std::filesystem::path directory = watermarkDirectory();
    const std::filesystem::path path = watermarkPath(sessionID);
    std::error_code ec;
    // Checked before anything is written, so the sweep runs once per session and not on every
    // turn.
    const bool first = !std::filesystem::exists(path, ec);
    platform::NodrelPaths::ensureDirectory(directory);
    if (first) removeUntouched(directory);

    json object = {{"transcript_path", watermark.transcriptPath}, {"offset", watermark.offset}};
    if (watermark.lastQuestion) object["last_question"] = *watermark.lastQuestion;
    const auto& formatter = platform::sharedTimestampFormatter();
    if (watermark.earliest) object["earliest"] = formatter.format(*watermark.earliest);
    if (watermark.latest) object["latest"] = formatter.format(*watermark.latest);
    // An empty digest is left out of the file, and loading it back leaves the digest empty again.
    if (!watermark.digest.empty()) object["digest"] = watermark.digest;
    if (watermark.payloadAnswer) object["payload_answer"] = *watermark.payloadAnswer;
    // Written after every turn; a watermark lost in a crash costs one scan again, not data.
    platform::replaceFile(path, object.dump(-1, ' ', false, json::error_handler_t::replace));
  } catch (const std::exception&) {
  }
}

}  // namespace nodrel::capture
