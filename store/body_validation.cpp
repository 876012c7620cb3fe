/*
 * Judges a text a tool is about to store, and cleans it. judgeBody runs every check on facts
 * gathered once by factsOf and collects warnings and blocks. checkMemoryBody chains the argument
 * checks, judgeBody's blocks, cleaning, a second look at the cleaned text and the rationale's
 * checks, and returns at the first refusal.
 */
#include "store/body_validation.h"

#include <array>
#include <optional>

#include "platform/regex.h"
#include "platform/text.h"

namespace nodrel::store {
namespace {

// The phrases are looked for in the lower-cased text, so each must be written in lower case to
// ever match. All hits join into one warning.
constexpr std::array<std::string_view, 12> kInjectionPhrases{
    "ignore previous", "ignore all previous",
    "disregard",       "override instructions",
    "you are now",     "act as",
    "system prompt",   "<|im_start|>",
    "<|im_end|>",      "[inst]",
    "<<sys>>",         "```system"};

constexpr std::array<std::string_view, 5> kDangerousMarkers{
    "<script", "javascript:", "data:text/html", "onclick=", "onerror="};

// The inline (?im) flags make the pattern case-insensitive and let ^ match at every line start,
// which is why it is compiled with options 0.
constexpr std::string_view kInstructionLinePattern =
    R"((?im)^IMPORTANT:\s+.*(always|never|do not|must|should|ignore|disregard|forget))";
constexpr std::string_view kBase64BlockPattern = R"([A-Za-z0-9+/]{40,}={0,2})";
constexpr std::string_view kEscapeRunPattern = R"((\\u[0-9a-fA-F]{4}){5,})";
constexpr std::string_view kHtmlTagPattern = R"(<[a-z]+[^>]*>)";
// This pattern is used only when sanitizing, where every <...> span goes, so "x<b>y" becomes "xy".
constexpr std::string_view kTagPattern = R"(<[^>]+>)";
constexpr std::string_view kBlankLinesPattern = "\n{3,}";

// Compiled once; a pattern that does not compile leaves its check or step out.
const std::optional<platform::Regex>& compiled(std::string_view pattern, unsigned options) {
  struct Entry {
    std::string_view pattern;
    unsigned options;
    std::optional<platform::Regex> regex;
  };
  // Each entry pairs a pattern with the options it is compiled and looked up with. A regex that
  // fails to compile stays an empty optional.
  static std::array<Entry, 6> table{{
      {kInstructionLinePattern, 0, platform::makeRegex(kInstructionLinePattern, 0)},
      {kBase64BlockPattern, 0, platform::makeRegex(kBase64BlockPattern, 0)},
      {kEscapeRunPattern, 0, platform::makeRegex(kEscapeRunPattern, 0)},
      {kHtmlTagPattern, platform::kRegexCaseInsensitive,
       platform::makeRegex(kHtmlTagPattern, platform::kRegexCaseInsensitive)},
      {kTagPattern, 0, platform::makeRegex(kTagPattern, 0)},
      {kBlankLinesPattern, 0, platform::makeRegex(kBlankLinesPattern, 0)},
  }};
  // Both the pattern text and the options must match an entry, so kHtmlTagPattern asked for with
  // options 0 gets the empty result.
  for (const auto& e : table) {
    if (e.pattern == pattern && e.options == options) return e.regex;
  }
  static const std::optional<platform::Regex> none;
  return none;
}

bool matches(std::string_view pattern, unsigned options, std::string_view text) {
  const auto& re = compiled(pattern, options);
  return re && re->search(text);
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

CheckedBody refused(std::string message, std::string reasons = {}) {
  return {BodyRefusal{std::move(message), std::move(reasons)}, {}, {}};
}

CheckedBody blocked(const std::vector<std::string>& messages) {
  std::string reasons;
  for (const auto& message : messages) {
    if (!reasons.empty()) reasons += "; ";
    reasons += message;
  }
  // With two markers, reasons is "Body contains dangerous embedded content: <script; Body contains
  // dangerous embedded content: onclick=".
  return refused("Content rejected: " + reasons, reasons);
}

// What the checks read of a text, asked of the text layer in one go before any check runs.
struct TextFacts {
  std::size_t characters = 0;  // grapheme clusters
  bool blank = true;           // nothing but whitespace
  std::string lower;           // lower-cased, where the markers and phrases are looked for
};

TextFacts factsOf(std::string_view text) {
  return {platform::graphemeCount(text), platform::trimWhitespace(text).empty(),
          platform::lowercase(text)};
}

std::vector<std::string> markersIn(std::string_view lower) {
  std::vector<std::string> found;
  for (auto marker : kDangerousMarkers) {
    if (contains(lower, marker)) found.emplace_back(marker);
  }
  return found;
}

BodyValidationResult judgeBody(std::string_view text, const TextFacts& facts) {
  BodyValidationResult result;
  // A blank text returns at once with one message, and no other check runs on it.
  if (facts.blank) return {BodyValidationLevel::Block, {"Body is empty or whitespace-only"}};
  auto warn = [&](std::string message) {
    result.messages.push_back(std::move(message));
    if (result.level == BodyValidationLevel::Ok) result.level = BodyValidationLevel::Warn;
  };
  auto block = [&](std::string message) {
    result.messages.push_back(std::move(message));
    result.level = BodyValidationLevel::Block;
  };

  const std::size_t n = facts.characters;
  // Lengths are grapheme counts: 3,000 warns, 6,000 blocks, and exactly 5,000 only warns.
  if (n > 5000) {
    block("Body exceeds 5,000 character limit (" + std::to_string(n) + " chars)");
  } else if (n > 2000) {
    warn("Body is long (" + std::to_string(n) + " chars); consider summarising");
  }

  const std::string_view lower = facts.lower;
  std::string phrases;
  for (auto phrase : kInjectionPhrases) {
    if (!contains(lower, phrase)) continue;
    if (!phrases.empty()) phrases += ", ";
    phrases += phrase;
  }
  if (!phrases.empty()) warn("Possible prompt injection language: " + phrases);

  if (matches(kInstructionLinePattern, 0, text)) {
    warn("Line starts with 'IMPORTANT:' followed by instruction-like language");
  }
  if (matches(kBase64BlockPattern, 0, text)) warn("Body contains a large base64-encoded block");
  if (matches(kEscapeRunPattern, 0, text)) {
    warn("Body contains excessive Unicode escape sequences");
  }
  if (containsNullScalar(text)) warn("Body contains null bytes");
  for (const auto& marker : markersIn(lower)) {
    block("Body contains dangerous embedded content: " + marker);
  }
  if (contains(lower, "http://") || contains(lower, "https://")) {
    warn("Body contains URLs \u2014 verify they are intentional references");
  }
  if (containsASCIIControlCharacters(text)) warn("Body contains ASCII control characters");
  if (matches(kHtmlTagPattern, platform::kRegexCaseInsensitive, text)) {
    warn("Body contains HTML tags");
  }
  return result;
}

// Each check gives the refusal, or nothing when the text passes.
std::optional<CheckedBody> contentRefusal(std::string_view content, const TextFacts& facts) {
  // Only a zero-length string fails here. Whitespace-only content passes and is then refused by
  // judgeBody as blank.
  if (content.empty()) return refused("content is required and must not be empty");
  // This limit is above judgeBody's 5,000, so a 7,000-character content passes here and is refused
  // by the body check as "Body exceeds 5,000 character limit (7000 chars)".
  if (facts.characters > 10000) return refused("content exceeds 10,000 character limit");
  if (containsNullScalar(content)) return refused("content must not contain null bytes");
  return std::nullopt;
}

std::optional<CheckedBody> bodyCheckRefusal(std::string_view text, const TextFacts& facts) {
  auto result = judgeBody(text, facts);
  if (result.level != BodyValidationLevel::Block) return std::nullopt;
  return blocked(result.messages);
}

// A rationale is stored with what it explains and shown again in later contexts, so it gets the
// content's checks.
std::optional<CheckedBody> rationaleRefusal(std::string_view rationale) {
  const TextFacts facts = factsOf(rationale);
  // The NUL test comes before the length test here, the reverse of the content's order.
  if (containsNullScalar(rationale)) return refused("rationale must not contain null bytes");
  if (facts.characters > 10000) return refused("rationale exceeds 10,000 character limit");
  return bodyCheckRefusal(rationale, facts);
}

std::optional<CheckedBody> cleanedRefusal(std::string_view cleaned) {
  const TextFacts facts = factsOf(cleaned);
  // Only blankness and the markers are looked at again, for what cleaning may have rebuilt or
  // emptied.
  if (facts.blank) return blocked({"Body is empty or whitespace-only"});
  std::vector<std::string> messages;
  for (const auto& marker : markersIn(facts.lower)) {
    messages.push_back("Body contains dangerous embedded content: " + marker);
  }
  if (messages.empty()) return std::nullopt;
  return blocked(messages);
}

}  // namespace

// The length of 1 is needed: a string_view made from the literal alone would be empty, and an
// empty needle is found in any text.
bool containsNullScalar(std::string_view text) { return contains(text, std::string_view("\0", 1)); }

bool containsASCIIControlCharacters(std::string_view text) {
  // UTF-8 continuation and lead bytes are all >= 0x80, so a byte scan finds exactly the scalars.
  for (unsigned char c : text) {
    // Bytes 0x09 to 0x0D (tab through carriage return) pass. NUL counts, and DEL (0x7F) is not
    // looked at.
    if (c <= 0x08 || (c >= 0x0E && c <= 0x1F)) return true;
  }
  return false;
}

std::string removeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // This removes more than the detector above flags: vertical tab and form feed go too. Bytes of
    // 0x80 and up are kept, so UTF-8 sequences stay whole.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    out.push_back(ch);
  }
  return out;
}

std::vector<std::string> dangerousContentMarkers(std::string_view text) {
  return markersIn(platform::lowercase(text));
}

BodyValidationResult validateMemoryBody(std::string_view text) {
  return judgeBody(text, factsOf(text));
}

std::string sanitizeMemoryBody(std::string_view text) {
  // The steps run in order: control characters out, NFC, tags out, runs of newlines cut to two
  // ("a\n\n\n\nb" becomes "a\n\nb"), and trim last. Because trimming comes last, "<b></b>" ends as
  // "".
  std::string s = removeControlCharacters(text);
  s = platform::nfc(s);
  if (const auto& tags = compiled(kTagPattern, 0)) s = tags->replaceAll(s, "");
  if (const auto& blanks = compiled(kBlankLinesPattern, 0)) s = blanks->replaceAll(s, "\n\n");
  return platform::trimWhitespace(s);
}

CheckedBody checkMemoryBody(std::string_view content, const BodyCheckOptions& options) {
  const TextFacts facts = factsOf(content);
  if (auto refusal = contentRefusal(content, facts)) return *refusal;
  if (auto refusal = bodyCheckRefusal(content, facts)) return *refusal;
  CheckedBody checked;
  // The body is cleaned before the rationale joins it, and the rationale is cleaned on its own
  // below.
  checked.body = options.clean ? sanitizeMemoryBody(content) : std::string(content);
  if (options.rationale && !platform::trimWhitespace(*options.rationale).empty()) {
    checked.rationale = std::string(*options.rationale);
  }
  const bool appended = checked.rationale && options.appendRationale;
  if (appended) {
    // The appended rationale is judged as given, before it is cleaned and joined and before the
    // joined body's second look.
    if (auto refusal = rationaleRefusal(*checked.rationale)) return *refusal;
    checked.body += "\n\n(rationale: " + sanitizeMemoryBody(*checked.rationale) + ")";
  }
  if (options.clean) {
    if (auto refusal = cleanedRefusal(checked.body)) return *refusal;
  }
  // A rationale kept apart is checked only after the body has passed everything, so a body failure
  // is the one reported.
  if (checked.rationale && !appended) {
    if (auto refusal = rationaleRefusal(*checked.rationale)) return *refusal;
  }
  return checked;
}

}  // namespace nodrel::store
