/*
 * Runs the server's read-answer cycle on standard input and output. runMessageLoop first writes
 * rows an earlier server spilled, then feeds each line from a LineReader to handleLine, which
 * trims and parses it; handleMessage picks a reply by method and send adds jsonrpc and id before
 * writing. While no input arrives, the idle callback retries waiting rows, and a guard's
 * destructor writes or spills the rest however the loop ends.
 */
#include "server/message_loop.h"

#include <unistd.h>

#include <chrono>

#include "platform/text.h"
#include "server/deferred_writes.h"
#include "server/json_text.h"
#include "server/log.h"
#include "server/routing.h"
#include "server/tool_catalogue.h"
#include "server/transport.h"

namespace nodrel::server {
namespace {

using nlohmann::json;

constexpr std::size_t kLoggedLineCharacters = 200;

// How often a server with nothing to read tries again to write what the reads left waiting.
constexpr std::chrono::milliseconds kDeferredRowsRetry{100};

// The log names a malformed line by its head only: a hostile line can be 64 MiB.
std::string loggedLine(const std::string& line, bool cut) {
  // Only the first 864 bytes are searched, room for 200 code points of four bytes plus 64, so a 64
  // MiB line is never scanned whole.
  std::string head = platform::graphemePrefix(line.substr(0, 4 * kLoggedLineCharacters + 64),
                                              kLoggedLineCharacters);
  // A 300-byte ASCII line keeps 200 bytes and is marked; a line the reader cut is marked even when
  // the head holds all of its text.
  if (cut || head.size() < line.size()) head += "\u2026";
  return head;
}

std::string stringMember(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void send(json response, const json& id) {
  response["jsonrpc"] = "2.0";
  response["id"] = id;
  if (auto text = serialiseCompact(response)) {
    writeLine(*text);
    return;
  }
  logLine("[nodrel-mcp] failed to serialise response");
  // A response that cannot be serialised still gets an internal-error reply with the same id; the
  // literal, with a null id, serves if even that fails.
  json fallback = {{"jsonrpc", "2.0"},
                   {"error", {{"code", -32603}, {"message", "failed to serialise response"}}},
                   {"id", id}};
  writeLine(serialiseCompact(fallback).value_or(
      R"({"jsonrpc":"2.0","error":{"code":-32603,"message":"failed to serialise response"},"id":null})"));
}

}  // namespace

json initializeResult() {
  return {{"protocolVersion", "2024-11-05"},
          {"capabilities", {{"tools", json::object()}}},
          {"serverInfo", {{"name", "nodrel-mcp"}, {"version", "1.0.0"}}}};
}

void sendResult(const json& id, const json& result) { send({{"result", result}}, id); }

void sendError(const json& id, int code, const std::string& message) {
  send({{"error", {{"code", code}, {"message", message}}}}, id);
}

void handleMessage(const json& message, MCPServer& server) {
  const std::string method = stringMember(message, "method");
  auto id = message.find("id");
  // Without an id the message is a notification, which gets no reply, so it is only logged.
  if (id == message.end()) {
    logLine("[nodrel-mcp] notification: " + method);
    return;
  }
  if (method == "initialize") {
    sendResult(*id, initializeResult());
  } else if (method == "tools/list") {
    sendResult(*id, toolDefinitions());
  } else if (method == "tools/call") {
    static const json kEmpty = json::object();
    auto paramsIt = message.find("params");
    // Missing or non-object params or arguments become an empty object, so the tool handler always
    // gets an object.
    const json& params = paramsIt != message.end() && paramsIt->is_object() ? *paramsIt : kEmpty;
    auto argumentsIt = params.find("arguments");
    const json& arguments =
        argumentsIt != params.end() && argumentsIt->is_object() ? *argumentsIt : kEmpty;
    sendResult(*id, handleToolCall(stringMember(params, "name"), arguments, server));
  } else if (method == "ping") {
    // Every receiver must answer a ping, whatever else it supports.
    sendResult(*id, json::object());
  } else {
    sendError(*id, -32601, "Method not found: " + method);
  }
}

void handleLine(const InputLine& line, MCPServer& server) {
  const std::string trimmed = trimHorizontalSpace(line.text);
  // A blank line is skipped; an overlong one is not parsed and is logged as malformed.
  if (trimmed.empty() && !line.overlong) return;
  std::optional<json> message;
  if (!line.overlong) message = parseObject(trimmed);
  if (!message) {
    logLine("[nodrel-mcp] malformed JSON: " + loggedLine(trimmed, line.overlong));
    return;
  }
  handleMessage(*message, server);
}

void runMessageLoop(MCPServer& server) {
  logLine("[nodrel-mcp] server started");
  writeDeferredRowsAtStart(server);
  LineReader reader(STDIN_FILENO);
  reader.whenIdle(kDeferredRowsRetry, [&server] {
    server.db().beginCall();
    const bool waiting = !writeDeferredRows(server, LockWait::None);
    server.db().checkpointLongLog();
    return waiting;
  });
  // A client gone while rows wait still has them written.
  struct WriteBeforeExit {
    MCPServer& server;
    ~WriteBeforeExit() { writeDeferredRowsBeforeExit(server); }
  } beforeExit{server};
  while (auto line = reader.next()) handleLine(*line, server);
  logLine("[nodrel-mcp] stdin closed, exiting");
}

}  // namespace nodrel::server
