#include "capture/pending_captures.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace nodrel::capture {
namespace {

using nlohmann::json;

constexpr std::string_view kSetAsideSuffix = ".set-aside";
// A list set aside is read back a part at a time; past this it is no list of ours at all.
constexpr std::size_t kMaxSetAsideBytes = std::size_t{64} << 20;
// No capture runs this long: past it a listed process id is taken to be another program's.
constexpr std::chrono::minutes kLongestCapture{15};

std::int64_t secondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Nothing when the text is no JSON list; entries without a session or transcript are left out.
std::optional<std::vector<PendingCapture>> decode(const std::string& bytes) {
  const json array = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!array.is_array()) return std::nullopt;
  std::vector<PendingCapture> list;
  for (const json& entry : array) {
    if (!entry.is_object()) continue;
    auto session = entry.find("session_id");
    auto transcript = entry.find("transcript_path");
    if (session == entry.end() || !session->is_string() || transcript == entry.end() ||
        !transcript->is_string()) {
      continue;
    }
    PendingCapture pending{session->get<std::string>(), transcript->get<std::string>(), ""};
    if (auto cwd = entry.find("cwd"); cwd != entry.end() && cwd->is_string()) {
      pending.cwd = cwd->get<std::string>();
    }
    auto pid = entry.find("capturing_pid");
    auto since = entry.find("capturing_since");
    if (pid != entry.end() && pid->is_number_integer() && since != entry.end() &&
        since->is_number_integer()) {
      pending.capturingPID = pid->get<pid_t>();
      pending.capturingSince = since->get<std::int64_t>();
    }
    list.push_back(std::move(pending));
  }
  return list;
}

std::string encode(const std::vector<PendingCapture>& list) {
  json array = json::array();
  for (const PendingCapture& entry : list) {
    json object = {{"session_id", entry.sessionID},
                   {"transcript_path", entry.transcriptPath},
                   {"cwd", entry.cwd}};
    if (entry.capturingPID != 0) {
      object["capturing_pid"] = entry.capturingPID;
      object["capturing_since"] = entry.capturingSince;
    }
    array.push_back(std::move(object));
  }
  return array.dump(2, ' ', false, json::error_handler_t::replace);
}

bool hasSession(const std::vector<PendingCapture>& list, const std::string& sessionID) {
  return std::any_of(list.begin(), list.end(),
                     [&](const PendingCapture& entry) { return entry.sessionID == sessionID; });
}

// The order in which lists were set aside: ".set-aside", then ".set-aside-2", ".set-aside-3", ….
std::optional<int> setAsideNumber(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::string stem = pendingCapturesPath().filename().string() + std::string(kSetAsideSuffix);
  if (name == stem) return 1;
  if (!name.starts_with(stem + "-")) return std::nullopt;
  const std::string digits = name.substr(stem.size() + 1);
  if (digits.empty() || digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoi(digits);
}

// The lists set aside, oldest first.
std::vector<std::filesystem::path> setAsideLists() {
  std::vector<std::pair<int, std::filesystem::path>> found;
  std::error_code ec;
  std::filesystem::directory_iterator entries(pendingCapturesPath().parent_path(), ec);
  if (ec) return {};
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto number = setAsideNumber(it->path())) found.emplace_back(*number, it->path());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::filesystem::path> paths;
  for (auto& [number, path] : found) paths.push_back(std::move(path));
  return paths;
}

// Renames the list aside without replacing one set aside before; the line that says so.
std::string setListAside(const std::filesystem::path& path, const std::string& why) {
  std::filesystem::path aside = path;
  aside += kSetAsideSuffix;
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(aside, ec); ++n) {
    aside = path;
    aside += std::string(kSetAsideSuffix) + "-" + std::to_string(n);
  }
  std::filesystem::rename(path, aside, ec);
  return "the pending-captures list " + why + "; it was set aside as " + aside.string() +
         (ec ? " (the rename failed: " + ec.message() + ")" : "");
}

// Moves entries from the lists set aside into `list` while it has room, oldest first.
void refillFromSetAside(std::vector<PendingCapture>& list) {
  for (const std::filesystem::path& aside : setAsideLists()) {
    if (list.size() >= kMaxPendingCaptures) return;
    std::error_code ec;
    const auto bytes = platform::readFile(aside, kMaxSetAsideBytes);
    if (!bytes || std::filesystem::file_size(aside, ec) > kMaxSetAsideBytes) continue;
    std::optional<std::vector<PendingCapture>> entries = decode(*bytes);
    if (!entries) continue;  // kept as it is, for the user to look at
    std::size_t taken = 0;
    while (taken < entries->size() && list.size() < kMaxPendingCaptures) {
      PendingCapture& entry = (*entries)[taken++];
      if (!hasSession(list, entry.sessionID)) list.push_back(std::move(entry));
    }
    entries->erase(entries->begin(), entries->begin() + static_cast<std::ptrdiff_t>(taken));
    if (entries->empty()) {
      std::filesystem::remove(aside, ec);
    } else {
      platform::atomicWriteFile(aside, encode(*entries));
    }
  }
}

}  // namespace

std::filesystem::path pendingCapturesPath() {
  return platform::NodrelPaths::baseDirectory() / "pending-captures.json";
}

bool pendingCapturesWaiting() {
  std::error_code ec;
  return std::filesystem::exists(pendingCapturesPath(), ec) || !setAsideLists().empty();
}

std::vector<PendingCapture> loadPendingCaptures(std::string* setAside) {
  const std::filesystem::path path = pendingCapturesPath();
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return {};
  std::string why = "is larger than " + std::to_string(kMaxPendingCaptures) + " entries";
  if (size <= kMaxPendingCapturesBytes) {
    auto bytes = platform::readFile(path, static_cast<std::size_t>(kMaxPendingCapturesBytes));
    if (!bytes) return {};
    if (bytes->find_first_not_of(" \t\r\n") == std::string::npos) return {};
    std::optional<std::vector<PendingCapture>> list = decode(*bytes);
    if (list && list->size() <= kMaxPendingCaptures) return *list;
    if (!list) why = "does not read as a list";
  }
  const std::string line = setListAside(path, why);
  if (setAside) *setAside = line;
  return {};
}

void updatePendingCaptures(const std::vector<PendingCapture>& add,
                           const std::vector<std::string>& done) {
  const std::filesystem::path path = pendingCapturesPath();
  if (add.empty() && !pendingCapturesWaiting()) return;
  platform::NodrelPaths::ensureDirectory(path.parent_path());
  platform::FileLock lock(path);
  std::vector<PendingCapture> list = loadPendingCaptures();
  const std::size_t before = list.size();
  std::erase_if(list, [&](const PendingCapture& entry) {
    return std::find(done.begin(), done.end(), entry.sessionID) != done.end();
  });
  std::size_t added = 0;
  for (const PendingCapture& entry : add) {
    if (!hasSession(list, entry.sessionID)) ++added;
  }
  if (list.size() + added > kMaxPendingCaptures) throw PendingCapturesFull();
  for (const PendingCapture& entry : add) {
    auto same = std::find_if(list.begin(), list.end(), [&](const PendingCapture& listed) {
      return listed.sessionID == entry.sessionID;
    });
    if (same != list.end()) {
      *same = entry;
    } else {
      list.push_back(entry);
    }
  }
  refillFromSetAside(list);
  std::error_code ec;
  if (list.empty()) {
    std::filesystem::remove(path, ec);
    return;
  }
  if (add.empty() && list.size() == before && done.empty()) return;
  platform::atomicWriteFile(path, encode(list));
}

bool capturedElsewhere(const PendingCapture& entry) {
  if (entry.capturingPID == 0 || entry.capturingPID == platform::currentProcessID()) return false;
  const std::int64_t age = secondsNow() - entry.capturingSince;
  if (age < 0 || age > std::chrono::seconds(kLongestCapture).count()) return false;
  return platform::processIsRunning(entry.capturingPID);
}

}  // namespace nodrel::capture
