// store/body_validation.h: the checks a body passes before a tool stores it, and its cleaning.
// Pure functions: no I/O, and they cannot fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nodrel::store {

enum class BodyValidationLevel { Ok = 0, Warn = 1, Block = 2 };

struct BodyValidationResult {
  BodyValidationLevel level = BodyValidationLevel::Ok;
  std::vector<std::string> messages;  // in the order of the checks
  friend bool operator==(const BodyValidationResult&, const BodyValidationResult&) = default;
};

// A body a tool is asked to store, and what comes with it.
struct BodyCheckOptions {
  // Given with the body to say why; a blank one is none.
  std::optional<std::string_view> rationale;
  // The rationale, cleaned, joins the body as "\n\n(rationale: <rationale>)" and is checked before
  // the cleaned body's second look; otherwise it is kept apart, as given, and checked last.
  bool appendRationale = false;
  // False stores the body as given: no cleaning and no second look.
  bool clean = true;
};

struct BodyRefusal {
  std::string message;  // the error the tool reports
  // When the body check refused: its blocking messages joined by "; ", and `message` is
  // "Content rejected: " + reasons. Empty when the text failed as an argument (missing, too
  // long, a NUL), which the tool reports as it reports its other arguments.
  std::string reasons;
  friend bool operator==(const BodyRefusal&, const BodyRefusal&) = default;
};

struct CheckedBody {
  std::optional<BodyRefusal> refusal;    // the first check that failed; then nothing else is set
  std::string body;                      // what to store
  std::optional<std::string> rationale;  // as given, when not blank
  friend bool operator==(const CheckedBody&, const CheckedBody&) = default;
};

// Every check a memory-writing tool runs on a body, in this order, the first failure refusing:
// - the body as an argument: not empty ("content is required and must not be empty"), at most
//   10,000 characters, no NUL;
// - validateMemoryBody's blocking checks: not blank, at most 5,000 characters, none of the
//   dangerous-content markers (its warnings refuse nothing);
// - an appended rationale: no NUL, at most 10,000 characters, then validateMemoryBody;
// - the cleaned body (sanitizeMemoryBody, with the appended rationale) again: removing tags can
//   rebuild a marker ("java<b>script:" cleans to "javascript:") or leave nothing ("<b></b>");
// - a rationale kept apart, as an appended one.
// Changed: the body is cleaned (unless `clean` is false); nothing else.
CheckedBody checkMemoryBody(std::string_view content, const BodyCheckOptions& options = {});

BodyValidationResult validateMemoryBody(std::string_view text);
std::string sanitizeMemoryBody(std::string_view text);

// The five dangerous-content markers found in the lower-cased text, in list order.
std::vector<std::string> dangerousContentMarkers(std::string_view text);

bool containsNullScalar(std::string_view text);
bool containsASCIIControlCharacters(std::string_view text);
std::string removeControlCharacters(std::string_view text);

}  // namespace nodrel::store
