#include "capture/exchange_preview.h"

#include <array>
#include <vector>

#include "platform/text.h"

namespace nodrel::capture {
namespace {

constexpr std::string_view kQuestionLabel = "Q: ";
constexpr std::string_view kAnswerSeparator = "\n\nA: ";
constexpr std::string_view kParagraphBreak = "\n\n";
constexpr std::string_view kLeftOut = "\u2026";
constexpr std::string_view kCut = "...";

// How an assistant announces the tool call it is about to make, in the first person: "Let's"
// and "Now" open answers as often as narration, and "Let me know" closes answers.
constexpr std::array<std::string_view, 12> kNarrationOpenings = {
    "let me ",     "i'll ",     "i will ",     "i'm going to ",  "i am going to ", "i need to ",
    "now let me ", "now i'll ", "now i will ", "first, let me ", "next, let me ",  "next, i'll "};

bool opensAsNarration(std::string_view sentence) {
  if (sentence.starts_with("let me know")) return false;
  for (std::string_view opening : kNarrationOpenings) {
    if (sentence.starts_with(opening)) return true;
  }
  return false;
}

// A one-line paragraph that ends on what the assistant does next: its last sentence announces it
// ("Let me check the config.", "The build passes. Now I'll run the tests."), or it ends on ":"
// after a sentence that does ("I will propose the command. Please approve it:").
bool isNarration(std::string_view paragraph) {
  const std::string text = platform::trimWhitespace(paragraph);
  if (text.empty() || text.find('\n') != std::string::npos || text.size() > 400) return false;
  const std::string lowered = platform::lowercase(text);
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i + 1 < lowered.size(); ++i) {
    const char c = lowered[i];
    if ((c == '.' || c == '!' || c == '?') && lowered[i + 1] == ' ') starts.push_back(i + 2);
  }
  const std::string_view view(lowered);
  if (opensAsNarration(view.substr(starts.back()))) return true;
  if (lowered.back() != ':') return false;
  for (std::size_t start : starts) {
    if (opensAsNarration(view.substr(start))) return true;
  }
  return false;
}

std::string cut(std::string_view text, std::size_t characters) {
  if (text.size() <= characters || platform::graphemeCount(text) <= characters) {
    return std::string(text);
  }
  if (characters <= kCut.size()) return platform::graphemePrefix(text, characters);
  return platform::graphemePrefix(text, characters - kCut.size()) + std::string(kCut);
}

// The text's first sentence, and the ones after it while they are shorter than a line's worth:
// "great!" or "Done." alone says nothing. A sentence ends at ".", "!" or "?" before a space, or
// at a line break; "config/staging.env" does not end one.
std::string_view leadingSentences(std::string_view text) {
  constexpr std::size_t kShortest = 40;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::size_t end = std::string_view::npos;
    if (c == '\n') {
      end = i;
    } else if ((c == '.' || c == '!' || c == '?') &&
               (i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\n')) {
      end = i + 1;
    }
    if (end == std::string_view::npos) continue;
    if (end >= kShortest || c == '\n') return text.substr(0, end);
  }
  return text;
}

}  // namespace

std::optional<ExchangeParts> splitExchangeBody(std::string_view body) {
  if (!body.starts_with(kQuestionLabel)) return std::nullopt;
  const std::size_t separator = body.find(kAnswerSeparator);
  if (separator == std::string_view::npos) return std::nullopt;
  return ExchangeParts{body.substr(kQuestionLabel.size(), separator - kQuestionLabel.size()),
                       body.substr(separator + kAnswerSeparator.size())};
}

std::string_view finalAnswer(std::string_view answer) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0;;) {
    starts.push_back(at);
    const std::size_t next = answer.find(kParagraphBreak, at);
    if (next == std::string_view::npos) break;
    at = next + kParagraphBreak.size();
  }
  // The final answer begins after the last paragraph that narrates or stands for left-out
  // texts, as long as some paragraph follows it.
  std::size_t begin = 0;
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    const std::size_t end = starts[i + 1] - kParagraphBreak.size();
    const std::string_view paragraph = answer.substr(starts[i], end - starts[i]);
    if (paragraph == kLeftOut || isNarration(paragraph)) begin = starts[i + 1];
  }
  return answer.substr(begin);
}

std::optional<std::string> exchangePreview(std::string_view body, std::size_t characters,
                                           std::size_t questionCharacters) {
  const std::optional<ExchangeParts> parts = splitExchangeBody(body);
  if (!parts) return std::nullopt;
  if (platform::graphemeCount(body) <= characters) return std::string(body);
  std::string preview(kQuestionLabel);
  preview += cut(parts->question, questionCharacters);
  preview += kAnswerSeparator;
  const std::string_view answer = finalAnswer(parts->answer);
  if (answer.size() < parts->answer.size()) {
    preview += kLeftOut;
    preview += ' ';
  }
  const std::size_t used = platform::graphemeCount(preview);
  if (used >= characters) return cut(preview, characters);
  preview += cut(answer, characters - used);
  return preview;
}

std::optional<std::string> exchangeSentences(std::string_view body,
                                             std::size_t sentenceCharacters) {
  const std::optional<ExchangeParts> parts = splitExchangeBody(body);
  if (!parts) return std::nullopt;
  std::string line(kQuestionLabel);
  line += cut(leadingSentences(parts->question), sentenceCharacters);
  line += " A: ";
  line += cut(leadingSentences(finalAnswer(parts->answer)), sentenceCharacters);
  return line;
}

}  // namespace nodrel::capture
