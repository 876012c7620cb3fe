/*
 * Saves a piece of session context in two writes. First comes a session-context row, which must
 * succeed or the call fails. Then a mirror copy goes through the memory write path, and a failure
 * there is only logged. The requested kind is normalised to one of four names before either write,
 * and that kind sets the memory's type and its tags. saveContextTool wraps saveContext in a static
 * ToolSpec that hands over the server's connection and write state.
 */
#include "server/tools/session_context.h"

#include <exception>
#include <string_view>

#include "platform/time.h"
#include "platform/uuid.h"
#include "server/log.h"
#include "server/projects.h"
#include "server/tool_arguments.h"
#include "server/tools/body_checks.h"
#include "server/tools/tool_result.h"
#include "server/validation.h"
#include "store/body_validation.h"
#include "store/session_context.h"
#include "store/write_path.h"

namespace nodrel::server {
namespace {

using nlohmann::json;

// Exact, case-sensitive match: "decision" is kept, while "Decision", "" or any other value becomes
// "key_point".
std::string resolveKind(const std::string& kind) {
  for (std::string_view known : {"decision", "state", "key_point", "handoff"}) {
    if (kind == known) return kind;
  }
  return "key_point";
}

}  // namespace

json saveContext(const SaveContextArguments& arguments, db::Connection& connection,
                 store::WriteState& state) {
  constexpr std::string_view kHandler = "saveContext";
  // Only a non-empty path is validated; an empty one is refused just below with its own message.
  if (!arguments.projectPath.empty()) {
    if (auto message = validateProjectPath(arguments.projectPath)) return failure(*message);
  }
  if (arguments.projectPath.empty()) return failure("project_path is required");
  // Called without a rationale, unlike the remember tool; the checked body is what both writes
  // store.
  const store::CheckedBody checked = store::checkMemoryBody(arguments.content);
  if (checked.refusal) return bodyRefusal(kHandler, *checked.refusal);
  const std::string& content = checked.body;

  // The normalised kind, not the raw argument, is stored, mirrored, tagged and echoed.
  const std::string kind = resolveKind(arguments.contextType);
  const std::string projectID = ensureProject(arguments.projectPath, connection);
  const std::string id = platform::makeUUID();
  // Taken once, so the stored row and the echoed created_at carry the same text.
  const std::string createdAt = platform::currentTimestampText();
  std::optional<std::string> sessionID;
  // An empty session id counts as absent. The same optional goes to both the context row and the
  // memory's sourceSession.
  if (arguments.sessionID && !arguments.sessionID->empty()) sessionID = arguments.sessionID;
  // If this insert throws, the call returns before the mirror, so no mirrored memory is written
  // without its context row.
  try {
    store::insertSessionContext(
        {id, sessionID, projectID, resolveSurface(arguments.surface), kind, content, createdAt},
        connection);
  } catch (const std::exception& e) {
    logLine(std::string("[nodrel-mcp] saveContext error: ") + e.what());
    return failure(e.what());
  }
  logLine("[nodrel-mcp] context saved: " + id + " (" + kind + ")");

  // A mirror failure is logged and swallowed: the result still reports success for the context row
  // already stored.
  try {
    store::MemoryWrite write;
    write.body = content;
    write.tier = store::MemoryTier::Episodic;
    // The memory type is derived from the kind, and the kind itself is the tag string.
    write.type = store::memoryTypeForContextKind(kind);
    write.tags = kind;
    // Mid importance, below the 9 that an explicit remember uses.
    write.importance = 5;
    write.project = arguments.projectPath;
    write.sourceSession = sessionID;
    write.reviveForgotten = true;  // an explicit save brings a forgotten body back
    const std::string memoryID = store::writeMemory(write, connection, state).id;
    logLine("[nodrel-mcp] context mirrored to memories: " + memoryID);
  } catch (const std::exception& e) {
    logLine(std::string("[nodrel-mcp] memory mirror error (non-fatal): ") + e.what());
  }

  // The mirrored memory's id is not part of the result; only the log line shows it.
  return {{"success", true},
          {"context_id", id},
          {"project_id", projectID},
          {"context_type", kind},
          {"created_at", createdAt}};
}

const ToolSpec& saveContextTool() {
  static const ToolSpec spec{
      .name = "nodrel_save_context",
      .description =
          "Save session context for cross-surface knowledge persistence. Use this to record "
          "decisions, current state, key points, or handoff notes so they survive context "
          "compression and are available in future sessions or other Claude surfaces.",
      .properties = {projectPathProperty(),
                     {"content", PropertyType::String,
                      "The context to save \u2014 a decision made, current state, key point, or "
                      "handoff note"},
                     {"context_type",
                      PropertyType::String,
                      "Type of context: decision (architectural/design choice), state (current "
                      "work status), key_point (important detail), handoff (end-of-session "
                      "summary for next session)",
                      {"decision", "state", "key_point", "handoff"}},
                     {"session_id", PropertyType::String,
                      "Optional: UUID of the current session to link this context to"},
                     surfaceProperty()},
      .required = {"project_path", "content", "context_type"},
      .handler =
          [](const ToolCall& call, MCPServer& server) {
            // context_type falls back to "key_point" when omitted; surface stays optional and is
            // resolved inside saveContext.
            return saveContext({call.projectPath, stringOr(call.all, "content", ""),
                                stringOr(call.all, "context_type", "key_point"), call.sessionID,
                                stringArgument(call.all, "surface")},
                               server.db(), server.writeState());
          },
      .summary = "write:context",
      .writes = true,
      .scope = "session_context,memories",
  };
  return spec;
}

}  // namespace nodrel::server
