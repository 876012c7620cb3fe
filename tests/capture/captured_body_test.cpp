// Captured bodies: held to the tools' content limit, cut at whole characters, no NUL.
#include "capture/captured_body.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "tests/support/test_text.h"

namespace nodrel::capture {
namespace {

using testing::repeat;

// Counts are in grapheme clusters. In every case the expected halves plus the 8 label characters
// ("Q: " and "\n\nA: ") add up to at most 5000. For example, 4 + 4988 + 8 = 5000.
TEST(CapturedBody, QuestionAndAnswerAreCutSoTheWholeFits) {
  // These are three code points joined by zero-width joiners: many bytes, but a single grapheme.
  const std::string family = "\U0001F469\u200D\U0001F469\u200D\U0001F467";  // one character
  struct Case {
    std::string name;
    std::string question;
    std::string answer;
    std::size_t wantQuestion;  // characters of each half in the body, "…" included
    std::size_t wantAnswer;
  };
  const Case cases[] = {
      {"fits", "q", std::string(4991, 'a'), 1, 4991},
      {"long answer takes the rest", "why?", std::string(20000, 'a'), 4, 4988},
      {"long question takes the rest", std::string(9000, 'q'), "ok", 4990, 2},
      {"both long share the room", std::string(9000, 'q'), std::string(9000, 'a'), 2496, 2496},
      {"clusters are never split", repeat(family, 3000), repeat(family, 3000), 2496, 2496},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = questionAndAnswerBody(c.question, c.answer);
    EXPECT_LE(platform::graphemeCount(body), kMaxCapturedBodyCharacters);
    ASSERT_EQ(body.rfind("Q: ", 0), 0u);
    const std::size_t separator = body.find("\n\nA: ");
    ASSERT_NE(separator, std::string::npos);
    // The question starts after the 3-byte "Q: ", and the answer starts after the 5-byte
    // separator.
    const std::string question = body.substr(3, separator - 3);
    const std::string answer = body.substr(separator + 5);
    EXPECT_EQ(platform::graphemeCount(question), c.wantQuestion);
    EXPECT_EQ(platform::graphemeCount(answer), c.wantAnswer);
    // A cut is expected only when fewer characters were kept than given. In that case one of the
    // halves must end with the ellipsis.
    const bool cut = c.wantQuestion + c.wantAnswer <
                     platform::graphemeCount(c.question) + platform::graphemeCount(c.answer);
    if (cut) {
      EXPECT_TRUE(answer.ends_with("\u2026") || question.ends_with("\u2026"));
    }
  }
}

TEST(CapturedBody, NulIsDroppedAndOneHalfBodiesAreCutToo) {
  // NUL bytes are dropped from both halves before the body is built.
  EXPECT_EQ(questionAndAnswerBody(std::string("a\0b", 3), std::string("\0c", 2)), "Q: ab\n\nA: c");
  EXPECT_EQ(cutText(std::string("x\0y", 3), 10), "xy");
  // With a limit of 4, three characters are kept and the ellipsis takes the fourth place. Text
  // that is exactly at the limit is left as it is.
  EXPECT_EQ(cutText("abcdef", 4), "abc\u2026");
  EXPECT_EQ(cutText("abcd", 4), "abcd");

  // The three-million-character note checks that labelledBody also fills exactly to the limit,
  // drops the NUL and ends in a cut note.
  const std::string note(3'000'000, 'n');
  const std::string body = labelledBody("Q: ", std::string("[") + note + std::string("\0]", 2));
  EXPECT_EQ(platform::graphemeCount(body), kMaxCapturedBodyCharacters);
  EXPECT_EQ(body.find('\0'), std::string::npos);
  EXPECT_TRUE(body.ends_with("n\u2026"));
}

}  // namespace
}  // namespace nodrel::capture
