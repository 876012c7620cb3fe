// NodrelMCP: the Model Context Protocol server an assistant host starts as a child process.
#include <chrono>
#include <csignal>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/data_store.h"
#include "platform/files.h"
#include "server/log.h"
#include "server/mcp_server.h"
#include "server/message_loop.h"
#include "server/transport.h"

namespace {

// Hosts give a server some 30 s to answer initialize.
constexpr std::chrono::milliseconds kOpenLockWait{20000};

// The same name and version the server gives in its initialize result.
constexpr std::string_view kVersionLine = "nodrel-mcp 1.0.0\n";
constexpr std::string_view kUsage =
    "Usage: NodrelMCP [--version | --help]\n"
    "  With no argument, serves the Model Context Protocol on standard input and output; an\n"
    "  assistant host starts it as a child process.\n";

// What the command line asks for: nothing to serve, or the exit status of an answer already
// given. A user checking an install types --version; it must not sit waiting on the terminal.
std::optional<int> answerArguments(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view argument = argv[1];
  if (argc == 2 && argument == "--version") {
    nodrel::platform::writeFully(1, kVersionLine);
    return 0;
  }
  if (argc == 2 && argument == "--help") {
    nodrel::platform::writeFully(1, kUsage);
    return 0;
  }
  nodrel::platform::writeFully(
      2, "NodrelMCP: unexpected argument: " + std::string(argument) + "\n" + std::string(kUsage));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nodrel;
  // A client that closes its end must not kill the server mid-write; the failed write ends the
  // run instead.
  std::signal(SIGPIPE, SIG_IGN);
  if (const auto status = answerArguments(argc, argv)) return *status;

  std::optional<db::Connection> connection;
  try {
    // Hosts are often set up before anyone runs `nodrel-app init`, and start the server beside
    // the hooks. Until the host gives up on it, the server waits out another program's lock
    // rather than leave the session without its tools.
    // A call never waits for the write-ahead log to be copied into the database: the loop
    // copies it while it waits for input.
    connection = db::openDataStore({.checkpointWhenAsked = true}, kOpenLockWait);
  } catch (const std::exception& e) {
    server::logLine("[nodrel-mcp] fatal: could not open database at " +
                    db::dataStorePath().string() + ": " + e.what());
    return 1;
  }

  server::MCPServer mcpServer(std::move(*connection));
  try {
    server::runMessageLoop(mcpServer);
  } catch (const server::ClientGone&) {
    // The client closed its end of the pipe: nobody is left to serve.
  }
  return 0;
}
