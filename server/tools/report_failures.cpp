/*
 * Takes pasted build or test output and caps it at kReportOutputCapBytes without splitting a UTF-8
 * scalar. It hands the capped text to the codeintel recorders, which parse and store the failures,
 * then echoes each returned failure along with a count and a truncation flag. Both report
 * functions follow the same steps: required-field checks, capping, a guarded record call whose
 * exception is logged and returned as a failure, then the shared recorded() builder fed a per-type
 * echo function. Two static ToolSpecs expose them as tools.
 */
#include "server/tools/report_failures.h"

#include <exception>

#include "codeintel/build_failures.h"
#include "codeintel/test_failures.h"
#include "server/log.h"
#include "server/tool_arguments.h"
#include "server/tools/tool_result.h"

namespace nodrel::server {
namespace {

using nlohmann::json;

// The "2MB" here is 2,097,152 bytes, the value of kReportOutputCapBytes; the text does not follow
// the constant if it changes.
constexpr std::string_view kTruncationNote =
    "Output exceeded 2MB limit, errors beyond that point may be missing";

// A continuation byte has the form 10xxxxxx. Masking with 0xC0 keeps the top two bits, e.g. 0xA9 &
// 0xC0 = 0x80, so it counts; 0xE2 & 0xC0 = 0xC0, so it does not.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// How many bytes the scalar that this lead byte opens has; 0 for a byte that opens none.
std::size_t scalarLength(char lead) {
  const auto byte = static_cast<unsigned char>(lead);
  // 0xC0–0xDF open two-byte scalars, 0xE0–0xEF three-byte ones, and 0xF0–0xF7 four-byte ones.
  if (byte >= 0xC0 && byte <= 0xDF) return 2;
  if (byte >= 0xE0 && byte <= 0xEF) return 3;
  if (byte >= 0xF0 && byte <= 0xF7) return 4;
  // ASCII, continuation bytes and 0xF8–0xFF all give 0. That makes the length test in
  // capReportOutput fail, so the cut stays at the cap.
  return 0;
}

// Optional fields are added only when set, so absent values are missing keys rather than nulls.
json buildEcho(const codeintel::BuildFailure& failure) {
  json echo = {{"error_file", failure.errorFile},
               {"error_message", failure.errorMessage},
               {"error_type", failure.errorType}};
  if (failure.errorLine) echo["error_line"] = *failure.errorLine;
  if (failure.triggerFile) echo["trigger_file"] = *failure.triggerFile;
  return echo;
}

json testEcho(const codeintel::TestFailure& failure) {
  json echo = {{"test_name", failure.testName}, {"framework", failure.framework}};
  if (failure.triggerFile) echo["trigger_file"] = *failure.triggerFile;
  if (failure.testFile) echo["test_file"] = *failure.testFile;
  if (failure.errorMessage) echo["error_message"] = *failure.errorMessage;
  return echo;
}

// Shared by both reports: failures_ingested is the number of failures the recorder returned, not
// the number of error lines in the input.
template <class Failure, class Echo>
json recorded(const std::vector<Failure>& failures, Echo echo, bool truncated) {
  json list = json::array();
  for (const auto& f : failures) list.push_back(echo(f));
  json result = {{"success", true},
                 {"failures_ingested", failures.size()},
                 {"failures", std::move(list)},
                 {"truncated", truncated}};
  // The note is added only when the output was cut.
  if (truncated) result["note"] = kTruncationNote;
  return result;
}

}  // namespace

// The result views the caller's string without copying it, so it is valid only while that string
// lives. Here both callers' report strings outlive the call. Output of exactly the cap size is
// returned whole and not marked truncated.
CappedOutput capReportOutput(std::string_view output) {
  if (output.size() <= kReportOutputCapBytes) return {output, false};
  // Indexing output[cut] below is in range because the size is known to exceed the cap.
  std::size_t cut = kReportOutputCapBytes;
  // A scalar is at most four bytes, so its lead byte is at most three bytes before the cap.
  std::size_t back = 0;
  while (back < 3 && isContinuationByte(output[cut - back])) ++back;
  // Trace: output[cap] is a continuation byte and output[cap-1] is 0xE2. Then back = 1 and
  // scalarLength gives 3; since 1 < 3, cut = cap-1 and the whole scalar is dropped. If output[cap]
  // is a lead or ASCII byte, back = 0 and the cap is already a boundary. If back reaches the
  // scalar's length or more, the byte at the cap belongs to no scalar opened there, and the cut
  // stays.
  if (back > 0 && back < scalarLength(output[cut - back])) cut -= back;
  // The truncated flag travels with the text so that recorded() can report it.
  return {output.substr(0, cut), true};
}

json reportBuildFailure(const BuildFailureReport& report, db::Connection& connection,
                        store::WriteState& state) {
  // Both fields are checked before capping. Any non-empty output, even output without error lines,
  // goes on to the recorder.
  if (report.projectPath.empty()) return failure("project_path is required");
  if (report.buildOutput.empty()) return failure("build_output is required");
  const CappedOutput output = capReportOutput(report.buildOutput);
  std::vector<codeintel::BuildFailure> failures;
  try {
    // The trigger file and session id are passed on as given, absent or not; the recorder parses
    // only the capped text.
    failures = codeintel::recordBuildFailures(output.text, report.projectPath, report.triggerFile,
                                              report.sessionID, connection, state);
  } catch (const std::exception& e) {
    logLine(std::string("[nodrel-mcp] reportBuildFailure error: ") + e.what());
    return failure(e.what());
  }
  // Each returned failure is echoed through buildEcho.
  return recorded(failures, buildEcho, output.truncated);
}

json reportTestFailure(const TestFailureReport& report, db::Connection& connection,
                       store::WriteState& state) {
  if (report.projectPath.empty()) return failure("project_path is required");
  // Same checks as the build report, on the test output.
  if (report.testOutput.empty()) return failure("test_output is required");
  const CappedOutput output = capReportOutput(report.testOutput);
  std::vector<codeintel::TestFailure> failures;
  try {
    // The framework string is passed on unchecked, including values outside the schema's enum.
    failures =
        codeintel::recordTestFailures(output.text, report.projectPath, report.framework,
                                      report.triggerFile, report.sessionID, connection, state);
  } catch (const std::exception& e) {
    logLine(std::string("[nodrel-mcp] reportTestFailure error: ") + e.what());
    return failure(e.what());
  }
  return recorded(failures, testEcho, output.truncated);
}

const ToolSpec& reportBuildFailureTool() {
  // Built once on first use, like the other static specs.
  static const ToolSpec spec{
      .name = "nodrel_report_build_failure",
      .description =
          "Report a build failure to Nodrel by passing raw xcodebuild output. Nodrel parses the "
          "errors, persists them, and uses them to improve fragility scores and predictive "
          "impact analysis over time.",
      .properties = {{"project_path", PropertyType::String,
                      "Absolute path to the project directory"},
                     {"build_output", PropertyType::String,
                      "Raw xcodebuild stdout/stderr output containing error lines"},
                     {"trigger_file", PropertyType::String,
                      "Optional: relative path of the file you edited before this build (used to "
                      "correlate cause and effect)"},
                     {"session_id", PropertyType::String,
                      "Optional: current session UUID for traceability"}},
      .required = {"project_path", "build_output"},
      .handler =
          [](const ToolCall& call, MCPServer& server) {
            // A missing build_output arrives as "" and is refused as required by
            // reportBuildFailure.
            return reportBuildFailure({call.projectPath, stringOr(call.all, "build_output", ""),
                                       stringArgument(call.all, "trigger_file"), call.sessionID},
                                      server.db(), server.writeState());
          },
      .summary = "write:build_failure",
      .writes = true,
      .scope = "build_failures",
  };
  return spec;
}

const ToolSpec& reportTestFailureTool() {
  static const ToolSpec spec{
      .name = "nodrel_report_test_failure",
      .description =
          "Report test failures to Nodrel by passing raw test runner output. Nodrel parses "
          "failures, persists them, and correlates them with the trigger file for predictive "
          "analysis.",
      .properties = {{"project_path", PropertyType::String,
                      "Absolute path to the project directory"},
                     {"test_output", PropertyType::String,
                      "Raw test runner output (xcodebuild test, jest, or pytest)"},
                     {"framework",
                      PropertyType::String,
                      "Test framework: xctest, jest, or pytest (defaults to xctest)",
                      {"xctest", "jest", "pytest"}},
                     {"trigger_file", PropertyType::String,
                      "Optional: relative path of the file you edited before running tests"},
                     {"session_id", PropertyType::String,
                      "Optional: current session UUID for traceability"}},
      .required = {"project_path", "test_output"},
      .handler =
          [](const ToolCall& call, MCPServer& server) {
            // framework falls back to "xctest" when the call omits it, matching
            // TestFailureReport's default.
            return reportTestFailure({call.projectPath, stringOr(call.all, "test_output", ""),
                                      stringOr(call.all, "framework", "xctest"),
                                      stringArgument(call.all, "trigger_file"), call.sessionID},
                                     server.db(), server.writeState());
          },
      .summary = "write:test_failure",
      .writes = true,
      .scope = "test_failures",
  };
  return spec;
}

}  // namespace nodrel::server
