/*
 * Builds the bodies that captured text is stored as, each held to kMaxCapturedBodyCharacters
 * characters, counted as graphemes. NUL bytes are dropped first, and text that is too long is cut
 * at a grapheme boundary and ends with "…". questionAndAnswerBody divides the room between a
 * question and its answer. answerRoom predicts the answer's share of that room, so a caller can
 * size an answer before joining it.
 */
#include "capture/captured_body.h"

#include <algorithm>

#include "platform/text.h"

namespace nodrel::capture {
namespace {

constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kQuestionLabel = "Q: ";
constexpr std::string_view kAnswerSeparator = "\n\nA: ";

// Returns the text as it is when it holds no NUL; otherwise it copies it byte by byte without the
// NULs.
std::string withoutNul(std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\0') out += c;
  }
  return out;
}

std::string cutClean(std::string text, std::size_t characters) {
  // The byte size is never below the grapheme count, so a short text skips the count. A cut keeps
  // characters - 1 graphemes plus the ellipsis, which comes to exactly `characters`.
  if (text.size() <= characters || platform::graphemeCount(text) <= characters) return text;
  // Guards characters - 1 from wrapping around.
  if (characters == 0) return {};
  return platform::graphemePrefix(text, characters - 1) + std::string(kEllipsis);
}

}  // namespace

std::string cutText(std::string_view text, std::size_t characters) {
  std::string clean = withoutNul(text);
  return cutClean(std::move(clean), characters);
}

std::string questionAndAnswerBody(std::string_view question, std::string_view answer) {
  // The labels are ASCII without CR, so their byte count is their character count; joining
  // never makes more characters than the parts have.
  const std::size_t room =
      kMaxCapturedBodyCharacters - kQuestionLabel.size() - kAnswerSeparator.size();
  std::string q = withoutNul(question);
  std::string a = withoutNul(answer);
  // A byte count bounds the character count from above and is free.
  const bool mayNotFit = q.size() + a.size() > room;
  const std::size_t qCount = mayNotFit ? platform::graphemeCount(q) : q.size();
  const std::size_t aCount = mayNotFit ? platform::graphemeCount(a) : a.size();
  // With a room of 100, a 30-character question leaves the answer 70. A 90-character question
  // beside a 20-character answer is cut to 80. When both are over 50, each gets 50; an odd room
  // gives the extra character to the answer.
  if (qCount + aCount > room) {
    const std::size_t half = room / 2;
    if (qCount <= half) {
      a = cutClean(std::move(a), room - qCount);
    } else if (aCount <= half) {
      q = cutClean(std::move(q), room - aCount);
    } else {
      q = cutClean(std::move(q), half);
      a = cutClean(std::move(a), room - half);
    }
  }
  std::string body(kQuestionLabel);
  body += q;
  body += kAnswerSeparator;
  body += a;
  return body;
}

// Never more than questionAndAnswerBody would leave the answer, so an answer cut to this size is
// not cut again. A short question's byte count, NULs included, stands in for its character count.
std::size_t answerRoom(std::string_view question) {
  const std::size_t room =
      kMaxCapturedBodyCharacters - kQuestionLabel.size() - kAnswerSeparator.size();
  const std::size_t half = room / 2;
  if (question.size() <= half) return room - question.size();
  const std::string clean = withoutNul(question);
  return room - std::min(platform::graphemeCount(clean), half);
}

std::string labelledBody(std::string_view label, std::string_view text) {
  // The label's bytes count against the limit.
  return std::string(label) + cutText(text, kMaxCapturedBodyCharacters - label.size());
}

}  // namespace nodrel::capture
