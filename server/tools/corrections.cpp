/*
 * Stores corrections and standing instructions for two write tools. saveCorrection validates the
 * path and checks the body. It then registers the project if needed, inserts the correction as
 * pending and copies its text into memories as an episodic correction. saveStandingInstruction
 * stores its content as given, either globally or for one project. Each returns a failure result
 * instead of throwing, and a failed memory copy is only logged. Both specs are marked as writes,
 * so routing records a call that does not report success as "rejected".
 */
#include "server/tools/corrections.h"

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
#include "store/corrections.h"
#include "store/standing_instructions.h"
#include "store/write_path.h"

namespace nodrel::server {
namespace {

using nlohmann::json;

// The comparison is exact, so an unknown, empty or differently cased source such as "Manual" falls
// back to "session_log".
std::string resolveSource(const std::string& source) {
  for (std::string_view known : {"manual", "session_log", "teacher_agent"}) {
    if (source == known) return source;
  }
  return "session_log";
}

// The memory copy never decides the call's outcome: a failure is one line.
void mirrorCorrection(const std::string& body, const std::string& source,
                      const std::string& projectPath, db::Connection& connection,
                      store::WriteState& state) {
  std::string memoryID;
  try {
    store::MemoryWrite write;
    write.body = body;
    write.tier = store::MemoryTier::Episodic;
    write.type = store::MemoryType::Correction;
    // The source follows the word correction, e.g. "correction,manual" for a manual one.
    write.tags = "correction," + source;
    write.importance = 5;
    write.project = projectPath;
    write.reviveForgotten = true;  // an explicit save brings a forgotten body back
    memoryID = store::writeMemory(write, connection, state).id;
  } catch (const std::exception& e) {
    logLine(std::string("[nodrel-mcp] memory mirror error (non-fatal): ") + e.what());
    // Returning here skips the success line below, since there is no memory id to report.
    return;
  }
  // Writing it linked the older memories it replaces as contradicted.
  logLine("[nodrel-mcp] correction mirrored to memories: " + memoryID);
}

}  // namespace

json saveCorrection(const CorrectionArguments& arguments, db::Connection& connection,
                    store::WriteState& state) {
  constexpr std::string_view kHandler = "saveCorrection";
  // A non-empty path is validated first and an empty one refused with its own message, so each
  // case gets the specific error.
  if (!arguments.projectPath.empty()) {
    if (auto message = validateProjectPath(arguments.projectPath)) return failure(*message);
  }
  if (arguments.projectPath.empty()) {
    return failure("project_path is required and must not be empty");
  }
  const store::CheckedBody checked =
      store::checkMemoryBody(arguments.content, {.rationale = arguments.rationale});
  if (checked.refusal) return bodyRefusal(kHandler, *checked.refusal);
  const std::string& content = checked.body;
  const std::optional<std::string>& rationale = checked.rationale;

  // Registration comes before the insert and yields an id even when nothing was registered, so the
  // correction always has a project id to store.
  const std::string projectID = ensureProject(arguments.projectPath, connection);
  const std::string id = platform::makeUUID();
  const std::string createdAt = platform::currentTimestampText();
  const std::string source = resolveSource(arguments.source);
  try {
    // Only this insert decides the outcome: its exception text becomes the error, while the memory
    // copy below cannot fail the call.
    store::insertCorrection(
        {id, projectID, content, source, resolveSurface(arguments.surface), rationale, createdAt},
        connection);
  } catch (const std::exception& e) {
    logLine(std::string("[nodrel-mcp] saveCorrection error: ") + e.what());
    return failure(e.what());
  }
  logLine("[nodrel-mcp] correction saved: " + id);
  // Copied only after the correction is stored, so a failed insert leaves no memory behind.
  mirrorCorrection(content, source, arguments.projectPath, connection, state);

  // A new correction always starts as "pending".
  json result = {{"success", true},
                 {"correction_id", id},
                 {"project_id", projectID},
                 {"status", "pending"},
                 {"created_at", createdAt}};
  // Rationale is returned only when the body check kept one.
  if (rationale) result["rationale"] = *rationale;
  return result;
}

json saveStandingInstruction(const StandingInstructionArguments& arguments,
                             db::Connection& connection) {
  // Stored as given. A content that fails as an argument is refused before the project path, a
  // body the body check refuses after it.
  const store::CheckedBody checked = store::checkMemoryBody(
      arguments.content, {.rationale = std::nullopt, .appendRationale = false, .clean = false});
  // A refusal without reasons is of the content as an argument, so only that kind is returned
  // before the path check.
  if (checked.refusal && checked.refusal->reasons.empty()) return failure(checked.refusal->message);
  // An absent and an empty project_path both make the instruction global.
  const bool scoped = arguments.projectPath && !arguments.projectPath->empty();
  if (scoped) {
    if (auto message = validateProjectPath(*arguments.projectPath)) return failure(*message);
  }
  if (checked.refusal) return bodyRefusal("saveStandingInstruction", *checked.refusal);

  const std::string id = platform::makeUUID();
  const std::string createdAt = platform::currentTimestampText();
  const std::string surface = resolveSurface(arguments.surface);
  try {
    std::optional<std::string> projectID;
    // Only a scoped instruction registers its project; a global one stores no project id, and a
    // throw here is reported as this call's failure.
    if (scoped) projectID = ensureProject(*arguments.projectPath, connection);
    store::insertStandingInstruction({id, arguments.content, projectID, surface, createdAt},
                                     connection);
  } catch (const std::exception& e) {
    logLine(std::string("[nodrel-mcp] saveStandingInstruction error: ") + e.what());
    return failure(e.what());
  }
  logLine("[nodrel-mcp] standing instruction saved: " + id);
  return {{"success", true},
          {"instruction_id", id},
          {"scope_type", scoped ? "project" : "global"},
          {"active", true},
          {"created_at", createdAt}};
}

const ToolSpec& saveCorrectionTool() {
  static const ToolSpec spec{
      .name = "nodrel_save_correction",
      .description =
          "Save a correction or rule learned during this session. The project is auto-registered "
          "if not yet known to Nodrel.",
      .properties = {projectPathProperty(),
                     {"content", PropertyType::String, "The correction or rule to save"},
                     {"rationale", PropertyType::String,
                      "Why this rule exists \u2014 shown alongside the rule at recall time"},
                     {"source",
                      PropertyType::String,
                      "Origin of the correction: manual, session_log, or teacher_agent (defaults "
                      "to session_log)",
                      {"manual", "session_log", "teacher_agent"}},
                     surfaceProperty()},
      .required = {"project_path", "content"},
      .handler =
          [](const ToolCall& call, MCPServer& server) {
            // An absent content is passed on as an empty string for the body check to judge, and
            // an absent source as "session_log".
            return saveCorrection(
                {call.projectPath, stringOr(call.all, "content", ""),
                 stringOr(call.all, "source", "session_log"), stringArgument(call.all, "surface"),
                 stringArgument(call.all, "rationale")},
                server.db(), server.writeState());
          },
      .summary = "write:correction",
      .writes = true,
      .scope = "memories",
  };
  return spec;
}

const ToolSpec& saveStandingInstructionTool() {
  static const ToolSpec spec{
      .name = "nodrel_save_standing_instruction",
      .description =
          "Save a persistent standing instruction. Omit project_path to make it global; include "
          "it to scope it to a specific project.",
      .properties = {{"project_path", PropertyType::String,
                      "Absolute path to the project directory. Omit for a global instruction."},
                     {"content", PropertyType::String, "The standing instruction text"},
                     surfaceProperty()},
      .required = {"content"},
      .handler =
          [](const ToolCall& call, MCPServer& server) {
            // The path comes from the arguments routing has already normalised, and stays optional
            // because leaving it out means a global instruction.
            return saveStandingInstruction(
                {nonEmptyStringArgument(call.all, "project_path"),
                 stringOr(call.all, "content", ""), stringArgument(call.all, "surface")},
                server.db());
          },
      .summary = "write:instruction",
      .writes = true,
      .scope = "standing_instructions",
  };
  return spec;
}

}  // namespace nodrel::server
