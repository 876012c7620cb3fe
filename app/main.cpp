// nodrel-app: stands in for the companion application that initialises the database and
// manages memories. `init` makes the data directory and every table the two programs use (safe
// to run again); `list` shows memories and `forget` marks them deleted.
#include <charconv>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/memory_admin.h"
#include "db/connection.h"
#include "db/data_store.h"
#include "db/error.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: nodrel-app init\n"
    "       nodrel-app list [--project PATH] [--limit N] [--deleted]\n"
    "       nodrel-app forget ID...\n"
    "  init     create the Nodrel data directory and the tables of nodrel.db (safe to repeat)\n"
    "  list     memories, newest first: id, tier, type, project, created, first line of the\n"
    "           body; 50 unless --limit, live ones only unless --deleted\n"
    "  forget   mark memories deleted, each named by its id or a unique prefix of at least 8\n"
    "           characters; no tool and no hook recalls them again\n";

// The longest first line that `list` shows whole, in characters.
constexpr std::size_t kListedBodyLength = 80;

// Thrown for a failure that has already been put into words for the user.
class InitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The connection that openDataStore returns is dropped at once, since init only needs the opening
// to succeed. A db::Error is rethrown as an InitError that names the database path, and runInit
// prints it.
std::filesystem::path initialise() {
  const std::filesystem::path database = nodrel::db::dataStorePath();
  try {
    nodrel::db::openDataStore();
  } catch (const nodrel::db::Error& e) {
    throw InitError("could not initialise the database at " + database.string() + ": " + e.what());
  }
  return database;
}

// Any exception from initialisation becomes one stderr line and exit status 1. The usage text is
// not printed here.
int runInit() {
  try {
    const auto database = initialise();
    std::cout << "initialised " << database.string() << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "nodrel-app: " << e.what() << "\n";
    return 1;
  }
}

// Thrown for a command line that does not parse; the usage follows the message.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The database as it is: memory management never creates one.
nodrel::db::Connection openExisting(bool readOnly) {
  const std::filesystem::path database = nodrel::db::dataStorePath();
  std::error_code ec;
  // exists with an error_code returns false when the check itself fails, so an unreadable path is
  // also reported as no database.
  if (!std::filesystem::exists(database, ec)) {
    throw InitError("no database at " + database.string() + "; run nodrel-app init first");
  }
  // Writers go through openDataStore. Readers use openDataStoreToRead, whose empty result means
  // the file exists but holds no tables.
  if (!readOnly) return nodrel::db::openDataStore();
  auto connection = nodrel::db::openDataStoreToRead();
  if (!connection) {
    throw InitError("no tables in " + database.string() + "; run nodrel-app init first");
  }
  return std::move(*connection);
}

std::string firstLine(const std::string& body) {
  // When the body has no newline, find returns npos, and substr(0, npos) keeps the whole body.
  std::string line = body.substr(0, body.find('\n'));
  // Length is counted in graphemes, not bytes. A 100-grapheme line becomes its first 79 graphemes
  // plus the ellipsis, which is 80 in all.
  if (nodrel::platform::graphemeCount(line) <= kListedBodyLength) return line;
  return nodrel::platform::graphemePrefix(line, kListedBodyLength - 1) + "\u2026";
}

std::string describe(const nodrel::app::ListedMemory& memory) {
  // The id is cut to kListedIdLength characters, and a memory without a project shows "-" in its
  // place.
  std::string line = memory.id.substr(0, nodrel::app::kListedIdLength) + "  " + memory.tier + "  " +
                     memory.type + "  " + memory.project.value_or("-") + "  " + memory.createdAt +
                     "  ";
  if (memory.deletedAt) line += "[forgotten " + *memory.deletedAt + "] ";
  return line + firstLine(memory.body);
}

int runList(const std::vector<std::string>& args) {
  nodrel::app::ListFilter filter;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--deleted") {
      filter.includeDeleted = true;
    } else if ((option == "--project" || option == "--limit") && i + 1 < args.size()) {
      const std::string& value = args[++i];
      if (option == "--project") {
        filter.project = nodrel::platform::normaliseProjectPath(value);
        continue;
      }
      std::int64_t limit = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), limit);
      // This rejects trailing text such as "10x" (end stops short), values below 1 such as "0",
      // and numbers too large for int64_t (from_chars reports result_out_of_range).
      if (error != std::errc() || end != value.data() + value.size() || limit < 1) {
        throw UsageError("--limit takes a whole number of at least 1: " + value);
      }
      filter.limit = limit;
    } else {
      throw UsageError("list: unexpected argument: " + option);
    }
  }
  // The database is opened only after every argument has parsed, so a usage error never touches
  // it.
  auto connection = openExisting(/*readOnly=*/true);
  const auto memories = nodrel::app::listMemories(filter, connection);
  if (memories.empty()) std::cout << "No memories.\n";
  for (const auto& memory : memories) std::cout << describe(memory) << "\n";
  return 0;
}

int runForget(const std::vector<std::string>& ids) {
  if (ids.empty()) throw UsageError("forget: give the id of at least one memory");
  auto connection = openExisting(/*readOnly=*/false);
  // forgetMemories resolves every id before changing anything, so a ForgetError leaves all
  // memories as they were and exits with status 1. An id given twice yields one outcome.
  for (const auto& outcome : nodrel::app::forgetMemories(ids, connection)) {
    std::cout << (outcome.alreadyForgotten ? "Already forgotten: " : "Forgot: ")
              << describe(outcome.memory) << "\n";
  }
  return 0;
}

int runMemoryCommand(std::string_view command, const std::vector<std::string>& args) {
  try {
    // main calls this only for "list" or "forget", so any command other than "list" runs forget.
    return command == "list" ? runList(args) : runForget(args);
  } catch (const UsageError& e) {
    std::cerr << "nodrel-app: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "nodrel-app " << command << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // With no argument, the command is empty and matches nothing. Only the usage text is printed,
  // with no unknown-command line, and the exit status is 2.
  const std::string_view command = argc > 1 ? std::string_view(argv[1]) : std::string_view();
  if (argc == 2 && (command == "--help" || command == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  // `nodrel-app forget --help` asks for help, never to forget a memory named "--help".
  const bool known = command == "init" || command == "list" || command == "forget";
  // The help scan runs only for known commands. An unknown command followed by --help still gets
  // the unknown-command error.
  for (int i = 2; known && i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::cout << kUsage;
      return 0;
    }
  }
  // init runs only when it is the sole argument; extra arguments reach the message below.
  if (argc == 2 && command == "init") return runInit();
  if (command == "list" || command == "forget") {
    return runMemoryCommand(command, std::vector<std::string>(argv + 2, argv + argc));
  }
  if (argc > 2 && command == "init") {
    std::cerr << "nodrel-app: init takes no arguments\n";
  } else if (argc > 1) {
    std::cerr << "nodrel-app: unknown command: " << command << "\n";
  }
  // Every path that reaches here exits with 2 after printing the usage text to stderr.
  std::cerr << kUsage;
  return 2;
}
