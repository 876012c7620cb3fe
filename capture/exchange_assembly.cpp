/*
 * Turns a parsed transcript into the body of one exchange. It finds the message that opened a
 * turn, gathers the assistant texts up to the next opener, and joins them within the answer's
 * room. The question comes from the typed message, together with any failed questions just before
 * it that it repeats; a turn the host opened is placed after the user's last typed question.
 * exchangeBody passes both parts to questionAndAnswerBody, which applies the final limit.
 */
#include "capture/exchange_assembly.h"

#include <algorithm>

#include "capture/captured_body.h"
#include "capture/host_text.h"
#include "platform/text.h"

namespace nodrel::capture {
namespace {

using Role = TranscriptMessage::Role;

constexpr std::string_view kSeparator = "\n\n";
constexpr std::string_view kLeftOut = "\u2026";

}  // namespace

bool isTypedMessage(const TranscriptMessage& message) {
  return message.role == Role::User && !message.hostWritten;
}

bool opensTurn(const TranscriptMessage& message) {
  return isTypedMessage(message) || (message.hostWritten && message.opensTurn);
}

std::optional<std::size_t> turnQuestionIndex(std::size_t index,
                                             std::span<const TranscriptMessage> messages) {
  // An index past the end searches back from the last message, which finds the latest turn.
  if (index >= messages.size())
    index = messages.size();
  else if (opensTurn(messages[index]))
    return index;
  // Counts down from index - 1 to 0 without wrapping the unsigned index.
  for (std::size_t i = index; i-- > 0;) {
    if (opensTurn(messages[i])) return i;
  }
  return std::nullopt;
}

std::vector<std::string_view> replyTexts(std::optional<std::size_t> from,
                                         std::span<const TranscriptMessage> messages) {
  std::vector<std::string_view> texts;
  // Without an opener, reply texts are taken from the first message.
  for (std::size_t i = from ? *from + 1 : 0; i < messages.size(); ++i) {
    if (opensTurn(messages[i])) break;
    if (messages[i].role == Role::Assistant) texts.push_back(messages[i].text);
  }
  return texts;
}

std::string assembleReply(std::span<const std::string_view> texts, std::size_t characters) {
  if (texts.empty() || characters == 0) return {};
  std::size_t bytes = 0;
  for (std::string_view text : texts) bytes += text.size() + kSeparator.size();
  // The sum adds one separator more than joining uses, so it only ever overestimates.
  if (bytes <= characters) {
    // A byte count bounds the character count: everything fits.
    std::string joined;
    for (std::string_view text : texts) {
      if (!joined.empty()) joined += kSeparator;
      joined += text;
    }
    return joined;
  }
  // From the last text back, as many whole texts as fit beside the mark for those left out.
  const std::size_t markCost = 1 + kSeparator.size();  // "…" is one character
  std::size_t used = 0;
  std::size_t first = texts.size();
  while (first > 0) {
    const std::size_t cost =
        platform::graphemeCount(texts[first - 1]) + (first < texts.size() ? kSeparator.size() : 0);
    const std::size_t mark = first - 1 > 0 ? markCost : 0;
    if (used + cost + mark > characters) break;
    used += cost;
    --first;
  }
  if (first == texts.size()) {
    // The last text alone is too long: it is cut, and what came before is left out.
    return cutText(texts.back(), characters);
  }
  std::string joined;
  if (first > 0) {
    joined += kLeftOut;
    joined += kSeparator;
  }
  for (std::size_t i = first; i < texts.size(); ++i) {
    if (i > first) joined += kSeparator;
    joined += texts[i];
  }
  return joined;
}

std::string exchangeBody(std::string_view question, std::span<const std::string_view> texts) {
  // No assistant text gets a placeholder, not an empty answer.
  if (texts.empty()) return questionAndAnswerBody(question, "(no assistant response)");
  return questionAndAnswerBody(question, assembleReply(texts, answerRoom(question)));
}

bool isFailedQuestion(std::size_t index, std::span<const TranscriptMessage> messages) {
  return index < messages.size() && messages[index].failed && isTypedMessage(messages[index]) &&
         replyTexts(index, messages).empty();
}

std::string turnQuestionText(std::size_t index, std::span<const TranscriptMessage> messages) {
  std::vector<std::string_view> asked{messages[index].text};
  // Walks back over the failed typed questions just before this one. It stops at any assistant
  // message or at a turn opener that did not fail, and skips host lines that open no turn.
  for (std::size_t i = index; i-- > 0;) {
    if (messages[i].role == Role::Assistant) break;
    if (!opensTurn(messages[i])) continue;
    if (!isFailedQuestion(i, messages)) break;
    if (std::find(asked.begin(), asked.end(), messages[i].text) == asked.end()) {
      asked.push_back(messages[i].text);
    }
  }
  std::string question;
  // The texts were gathered newest first, so they are joined in reverse to read in the order
  // asked.
  for (auto it = asked.rbegin(); it != asked.rend(); ++it) {
    if (!question.empty()) question += kSeparator;
    question += *it;
  }
  return question;
}

std::string turnExchangeBody(std::size_t index, std::span<const TranscriptMessage> messages) {
  const std::optional<std::size_t> question = turnQuestionIndex(index, messages);
  const std::vector<std::string_view> texts = replyTexts(question, messages);
  // No opener before the index means the turn began before the given messages.
  if (!question) return exchangeBody("(session start)", texts);
  if (isTypedMessage(messages[*question])) {
    return exchangeBody(turnQuestionText(*question, messages), texts);
  }
  // A turn the host began (a background task's notice) answers the host, and belongs to what
  // the user last asked: that question, then what the host said.
  std::string asked = hostTurnLabel(messages[*question].text);
  // Only the nearest earlier typed question is prefixed; with none, the host's label stands alone.
  for (std::size_t i = *question; i-- > 0;) {
    if (isTypedMessage(messages[i])) {
      asked = turnQuestionText(i, messages) + std::string(kSeparator) + asked;
      break;
    }
  }
  return exchangeBody(asked, texts);
}

}  // namespace nodrel::capture
