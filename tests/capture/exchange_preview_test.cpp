// A captured exchange read back for the session-start block: the answer its turn ended on, not
// the narration before it.
#include "capture/exchange_preview.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace nodrel::capture {
namespace {

// Leading narration paragraphs, and a leading "…" marking left-out texts, are removed up to the
// final answer. Texts that only look like narration stay whole, as do narration that is the last
// text, an offer at the end and a heading ending in a colon.
TEST(FinalAnswer, PassesOverNarrationAndLeftOutTexts) {
  struct Case {
    std::string name;
    std::string answer;
    std::string want;
  };
  // The final answer holds its own colon line and list, so the split must not eat into it.
  const std::string final =
      "The root cause is the health check: it polls port 8080 before the release binds it.\n\n"
      "What happens on staging:\n1. the symlink switches\n2. the check gives up after 3 tries";
  const Case cases[] = {
      {"one text", final, final},
      {"narration before tool calls",
       "Let me look at the deploy script.\n\nI'll check the service's unit file next.\n\n" + final,
       final},
      {"narration after a finding", "Found the script. Now let me check the logs:\n\n" + final,
       final},
      {"a short interjection first", "Perfect! Now I'll run the tests.\n\n" + final, final},
      {"texts left out", "\u2026\n\nNow let me verify.\n\n" + final, final},
      {"texts left out, no narration", "\u2026\n\n" + final, final},
      // Answers that only look like narration at a glance stay whole.
      {"an answer ending in an offer",
       "Renamed the flag in all four files.\n\nLet me know if the old name should stay as an "
       "alias.",
       "Renamed the flag in all four files.\n\nLet me know if the old name should stay as an "
       "alias."},
      {"a heading with a colon", "The fix has two parts:\n\n" + final,
       "The fix has two parts:\n\n" + final},
      {"narration as the last text", "Let me check the logs.", "Let me check the logs."},
      {"an answer that opens with what comes next",
       "Perfect approach. Let's tackle phase 0 one by one.\n\n" + final,
       "Perfect approach. Let's tackle phase 0 one by one.\n\n" + final},
      {"a request for approval after announcing the call",
       "I will propose the command to install Scoop first. Please approve it:\n\n" + final, final},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(finalAnswer(c.answer), c.want);
  }
}

// The whole preview is held to 400 characters and the question to 200.
TEST(ExchangePreview, BoundsTheQuestionAndLeadsWithTheFinalAnswer) {
  const std::string question(600, 'q');
  const std::string narration =
      "Let me read scripts/deploy.sh first.\n\n" + std::string(300, 'n') + "\n\nNow let me run it.";
  const std::string body = "Q: " + question + "\n\nA: " + narration +
                           "\n\nThe deploy now waits for the unit to report ready.";
  const auto preview = exchangePreview(body, 400, 200);
  ASSERT_TRUE(preview);
  // The question is cut to 197 characters plus ASCII "..." (200 in all). Narration that was passed
  // over becomes a single "… " before the final answer.
  EXPECT_EQ(*preview, "Q: " + std::string(197, 'q') +
                          "...\n\nA: \u2026 The deploy now waits for the unit to report ready.");

  // A short body is shown whole; a body that is no exchange is not previewed here.
  EXPECT_EQ(exchangePreview("Q: why?\n\nA: Let me check.\n\nBecause.", 400, 200),
            "Q: why?\n\nA: Let me check.\n\nBecause.");
  // A body without the "Q: " form gets no preview here.
  EXPECT_FALSE(exchangePreview("Use pnpm, never npm.", 400, 200));
  // A question with no "\n\nA: " part is not an exchange either.
  EXPECT_FALSE(exchangePreview("Q: only a question", 400, 200));

  // A long final answer is cut to what is left of the 400.
  const auto cut = exchangePreview("Q: why?\n\nA: " + std::string(800, 'a'), 400, 200);
  ASSERT_TRUE(cut);
  // "Q: why?\n\nA: " takes 12 characters and "..." takes 3, so 400 - 12 - 3 = 385 answer
  // characters fill the preview to exactly 400.
  EXPECT_EQ(*cut, "Q: why?\n\nA: " + std::string(400 - 12 - 3, 'a') + "...");
}

// Question and answer are joined on one line with a space. The narration paragraph "Let me look."
// is skipped.
TEST(ExchangeSentences, TheAnswersFirstSentenceFollowsTheQuestions) {
  EXPECT_EQ(exchangeSentences("Q: great! now make the deploy wait for the unit.\n\nA: Let me look."
                              "\n\nDone. The deploy waits for sd_notify now.",
                              100),
            "Q: great! now make the deploy wait for the unit. A: Done. The deploy waits for "
            "sd_notify now.");
  // The answer stops at its line break, so "and deploy.yml" is dropped.
  EXPECT_EQ(exchangeSentences("Q: Which port does staging use\n\nA: 8443, set in config/staging.env"
                              "\nand deploy.yml",
                              100),
            "Q: Which port does staging use A: 8443, set in config/staging.env");
  // Plain text that is no exchange yields nothing.
  EXPECT_FALSE(exchangeSentences("A fact.", 100));
}

}  // namespace
}  // namespace nodrel::capture
