/*
 * Handles a deliberate "remember this" request. It checks the project path and the body, builds a
 * fixed-shape memory write (an episodic observation with the remember tags and importance 9),
 * stores it through the shared write path, and echoes the stored id and settings as JSON. Refused
 * input and any exception from the write come back as a failure object instead of propagating.
 * rememberTool wraps the handler in a static ToolSpec that reads the call's arguments and hands
 * over the server's connection and write state.
 */
#include "server/tools/remember.h"

#include <exception>

#include "platform/time.h"
#include "server/log.h"
#include "server/tool_arguments.h"
#include "server/tools/body_checks.h"
#include "server/tools/tool_result.h"
#include "server/validation.h"
#include "store/body_validation.h"
#include "store/write_path.h"

namespace nodrel::server {
namespace {

using nlohmann::json;

// The handler name that bodyRefusal reports a refused body under.
constexpr std::string_view kHandler = "rememberContent";
// Stored and echoed as one comma-separated string, not as a list.
constexpr std::string_view kTags = "remember,flagged";
constexpr std::int64_t kImportance = 9;

}  // namespace

json rememberContent(const RememberArguments& arguments, db::Connection& connection,
                     store::WriteState& state) {
  if (auto message = validateProjectPath(arguments.projectPath)) return failure(*message);
  // Reached only when validateProjectPath raised nothing, so an empty path it accepts is still
  // refused here.
  if (arguments.projectPath.empty()) return failure("project_path is required");
  // From here on, the checked body and checked.rationale are used, not the raw arguments: the
  // stored body is whatever the check returns.
  const store::CheckedBody checked = store::checkMemoryBody(
      arguments.content, {.rationale = arguments.rationale, .appendRationale = true});
  // A refused body returns before anything is written.
  if (checked.refusal) return bodyRefusal(kHandler, *checked.refusal);

  store::MemoryWrite write;
  write.body = checked.body;
  write.tier = store::MemoryTier::Episodic;
  write.type = store::MemoryType::Observation;
  write.tags = std::string(kTags);
  write.importance = kImportance;
  write.project = arguments.projectPath;
  write.reviveForgotten = true;  // an explicit save brings a forgotten body back
  // An empty session id counts as absent, so sourceSession stays unset rather than being set to
  // "".
  if (arguments.sessionID && !arguments.sessionID->empty())
    write.sourceSession = arguments.sessionID;

  store::Memory memory;
  // Only the write is guarded: its exception message is logged and becomes the failure's error
  // text.
  try {
    memory = store::writeMemory(write, connection, state);
  } catch (const std::exception& e) {
    logLine(std::string("[nodrel-mcp] rememberContent error: ") + e.what());
    return failure(e.what());
  }
  // The "9" in this log text is written out by hand; it must be changed together with kImportance.
  logLine("[nodrel-mcp] remember saved: " + memory.id + " (importance: 9)");
  // The "episodic" tier text must match write.tier. created_at is read from the stored memory, not
  // taken from the clock here.
  json result = {{"success", true},
                 {"memory_id", memory.id},
                 {"importance", kImportance},
                 {"tags", kTags},
                 {"tier", "episodic"},
                 {"created_at", platform::sharedTimestampFormatter().format(memory.createdAt)}};
  // The rationale key appears only when the check returned a rationale.
  if (checked.rationale) result["rationale"] = *checked.rationale;
  return result;
}

const ToolSpec& rememberTool() {
  // A function-local static: it is built on the first call, and every later call returns the same
  // object.
  static const ToolSpec spec{
      .name = "nodrel_remember",
      .description =
          "Deliberately capture something the user wants Nodrel to remember. Call this when the "
          "user says 'remember this', 'don't forget', 'save that', or similar. Writes a "
          "high-salience memory (importance 9) that the consolidation engine will promote to a "
          "standing rule. Works from any surface: Claude Desktop, claude.ai and Claude Code.",
      .properties = {projectPathProperty(),
                     {"content", PropertyType::String,
                      "The text to remember \u2014 a rule, preference, fact, or instruction (max "
                      "10,000 characters)"},
                     {"rationale", PropertyType::String,
                      "Optional: why this should be remembered \u2014 shown alongside the memory "
                      "at recall time to make it actionable"},
                     surfaceProperty(),
                     {"session_id", PropertyType::String,
                      "Optional: session UUID for provenance tracking"}},
      .required = {"project_path", "content"},
      .handler =
          [](const ToolCall& call, MCPServer& server) {
            // A missing content argument arrives as an empty string and goes through the body
            // check like any other. A missing rationale stays absent.
            return rememberContent({call.projectPath, stringOr(call.all, "content", ""),
                                    stringArgument(call.all, "rationale"), call.sessionID},
                                   server.db(), server.writeState());
          },
      .summary = "write:remember",
      .writes = true,
      .scope = "memories",
  };
  return spec;
}

}  // namespace nodrel::server
