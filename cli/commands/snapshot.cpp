// snapshot save [--label LABEL] | snapshot list: copies of the database and their index.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "capture/snapshot_manager.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "platform/interruption.h"

namespace nodrel::cli {
namespace {

using capture::SnapshotManager;
using capture::SnapshotRecord;

// Thirty-seven box-drawing horizontal characters, printed once under the list header.
constexpr std::string_view kRule =
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500";

// Integer division truncates: 1500 bytes shows as "1", anything under 1024 as "0".
std::string kilobytes(std::int64_t sizeBytes) { return std::to_string(sizeBytes / 1024); }

// "yyyy-MM-dd HH:mm 'UTC'"; the raw text when it is not the index's time form.
std::string displayTime(const std::string& createdAt) {
  const auto instant = capture::parseSnapshotTime(createdAt);
  if (!instant) return createdAt;
  using namespace std::chrono;
  // The instant is split into its calendar day and the time since midnight; seconds and
  // milliseconds are dropped from the output, so 13:45:30.250 prints as "13:45 UTC".
  const auto day = floor<days>(*instant);
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> time(*instant - day);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d UTC",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()));
  return buffer;
}

int runSnapshotSave(Arguments args) {
  std::optional<std::string> label;
  // A trailing --label with no value is ignored, and a repeated --label keeps the last one given.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--label" && i + 1 < args.size()) label = args[++i];
  }
  SnapshotRecord record;
  // A signal or a file-size limit ends the copy cleanly instead of the process: its partial
  // file is removed and the reason said. Past the limit, writes fail with EFBIG rather than
  // SIGXFSZ killing the process.
  const platform::InterruptionGuard guard;
  // The previous SIGXFSZ disposition is saved here and restored on both the success and the
  // failure paths, so the ignore lasts only for the copy.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, &previous);
  try {
    // The callback reports 0 until the guard has caught a signal, then that signal's number.
    record = SnapshotManager::fromUserDefaults().createSnapshot(
        label, [&guard] { return guard.interrupted() ? guard.signalNumber() : 0; });
    ::sigaction(SIGXFSZ, &previous, nullptr);
  } catch (const std::exception& e) {
    ::sigaction(SIGXFSZ, &previous, nullptr);
    writeErr(std::string("nodrel snapshot save: ") + e.what() + "\n");
    return 1;
  }
  std::string line = "Snapshot saved";
  if (record.label) line += " (" + *record.label + ")";
  line += ": " + record.filePath + " (" + kilobytes(record.sizeBytes) + " KB)\n";
  writeOut(line);
  return 0;
}

int runSnapshotList() {
  std::vector<SnapshotRecord> records;
  try {
    records = SnapshotManager::fromUserDefaults().readSnapshotIndex();
  } catch (const std::exception& e) {
    writeErr(std::string("nodrel snapshot list: ") + e.what() + "\n");
    return 1;
  }
  // An empty index is not an error: the message is printed and the status is 0.
  if (records.empty()) {
    writeOut("No snapshots found.\n");
    return 0;
  }
  writeOut("Snapshots (" + std::to_string(records.size()) + " total):\n");
  writeOut(std::string(kRule) + "\n");
  for (const SnapshotRecord& record : records) {
    std::string first = displayTime(record.createdAt);
    // The label follows the time after an em dash; records without one show the time alone.
    if (record.label) first += " \u2014 " + *record.label;
    first += "  [" + kilobytes(record.sizeBytes) + " KB]\n";
    writeOut(first);
    writeOut("  " + record.filePath + "\n");
  }
  return 0;
}

}  // namespace

int runSnapshot(Arguments args) {
  if (args.empty()) {
    writeErr("nodrel snapshot: expected 'save' or 'list'\n");
    writeErr("Run 'nodrel --help' for usage.\n");
    return 1;
  }
  // Only the arguments after "save" are passed on; "list" takes none and ignores any that follow.
  if (args[0] == "save") return runSnapshotSave(args.subspan(1));
  if (args[0] == "list") return runSnapshotList();
  // Any other first argument, including a flag, is rejected with status 1.
  writeErr("nodrel snapshot: unknown subcommand '" + args[0] + "'\n");
  writeErr("Run 'nodrel --help' for usage.\n");
  return 1;
}

}  // namespace nodrel::cli
