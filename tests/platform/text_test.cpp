/*
 * Tests the UTF-8 text helpers: grapheme counting and prefixes, token estimates, locale-free
 * lower-casing, Unicode trimming and word splitting, NFC, and the checking and repair of malformed
 * UTF-8. Most tests loop over a Case array under SCOPED_TRACE, so a failure names its input.
 * Across the helpers, the cases expect invalid bytes to become U+FFFD before any other step. The
 * validation test checks isValidUtf8 against plainIsValidUtf8, a byte-at-a-time reading, over
 * fixed placements and a seeded random mix.
 */
#include "platform/text.h"

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace nodrel::platform {
namespace {

// Four people joined by zero-width joiners form one cluster, so the grapheme helpers must never
// cut inside it.
const std::string kFamily = "👩‍👩‍👧‍👦";  // one cluster of seven code points
const std::string kFlag = "🇫🇷";                           // regional indicator pair
const std::string kCombining = "e\u0301";                 // e + combining acute

TEST(Text, GraphemeCount) {
  struct Case {
    std::string text;
    std::size_t want;
  };
  // Only CR followed by LF joins, so the reversed pair counts as two clusters. Regional indicators
  // pair off two at a time, so two flags stay two clusters.
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\r\nb", 3},  // CR LF is one cluster
      {"\n\r", 2},
      {kFamily, 1},
      {kFamily + "abc", 4},
      {kFlag + kFlag, 2},
      {kCombining + "x", 2},
      {"한국어", 3},
      {"\xff\xfe", 2},  // each invalid byte is one replacement character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(graphemeCount(c.text), c.want);
  }
}

TEST(TokenEstimate, CountsCharactersNotBytes) {
  struct Case {
    std::string body;
    std::int64_t want;
  };
  // The cases fit one token per four grapheme clusters, rounded down, with a floor of one. Seven
  // letters give 1 and eight give 2. The family cluster plus seven letters is eight clusters, so
  // 2. Four accented e's are four clusters but eight code points, so 1.
  const Case cases[] = {{"", 1},
                        {"abc", 1},
                        {"abcdefg", 1},
                        {"abcdefgh", 2},
                        {"abcdefghi", 2},
                        {"\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466abcdefg", 2},
                        {"e\u0301e\u0301e\u0301e\u0301", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(tokenEstimate(c.body), c.want);
  }
}

TEST(Text, GraphemePrefixNeverSplitsACluster) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string want;
  };
  // The count is in clusters, and a count past the end returns the whole text. The invalid byte
  // comes back as U+FFFD, so the three-cluster prefix of ab, a bad byte and cd ends in the
  // replacement character.
  const Case cases[] = {
      {"hello", 0, ""},
      {"hello", 3, "hel"},
      {"hello", 99, "hello"},
      {"a\r\nb", 2, "a\r\n"},
      {kFamily + "xyz", 1, kFamily},
      {kFamily + "xyz", 2, kFamily + "x"},
      {kCombining + kCombining, 1, kCombining},
      {kFlag + kFlag + kFlag, 2, kFlag + kFlag},
      {std::string("ab\xff") + "cd", 3, "ab\xEF\xBF\xBD"},  // repaired
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(graphemePrefix(c.text, c.count), c.want);
  }
}

TEST(Text, LowercaseUsesNoLocale) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The sigma case depends on position: the trailing capital becomes final ς, while the first one
  // becomes σ.
  const Case cases[] = {
      {"Hello World", "hello world"},
      {"ÀÉÎ", "àéî"},
      {"İ", "i\u0307"},  // root locale, not Turkish: dotted capital keeps its dot
      {"I", "i"},        // and plain I lowers to i, not dotless ı
      {"ΣΑΣ", "σας"},    // final sigma
      {"ẞ", "ß"},
      {"\xff"
       "A",
       "\xEF\xBF\xBD"
       "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lowercase(c.text), c.want);
  }
  // Only A to Z change, so the non-ASCII capital is left as it is.
  EXPECT_EQ(asciiLowercase("MiXeD Ä"), "mixed Ä");
}

TEST(Text, TrimsUnicodeWhitespaceAndNewlines) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Only leading and trailing runs go. NEL, no-break, em, line, paragraph, ogham, narrow no-break
  // and ideographic spaces all count, while inner spaces stay.
  const Case cases[] = {
      {"  hi  ", "hi"},
      {"\t\n\v\f\r hi \r\n", "hi"},
      {"\u0085\u00A0\u2003hi\u2028\u2029\u3000", "hi"},
      {"\u1680a b\u202F", "a b"},
      {"   ", ""},
      {"", ""},
      {"\u200Bhi", "\u200Bhi"},  // zero-width space is a format character, not a space
      {"x\u00A0", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trimWhitespace(c.text), c.want);
  }
  EXPECT_TRUE(isUnicodeWhitespace(U'\u0085'));
  EXPECT_TRUE(isUnicodeWhitespace(U'\u2029'));
  EXPECT_FALSE(isUnicodeWhitespace(U'\u200B'));
  EXPECT_FALSE(isUnicodeWhitespace(U'a'));
}

TEST(Text, LowercaseOneSpaced) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Trims, folds each whitespace run into one ASCII space and lower-cases. No composition is
  // applied, so the tilde stays a separate code point. The truncated C3 byte becomes U+FFFD rather
  // than being dropped.
  const Case cases[] = {
      {"", ""},
      {" \t\r\n ", ""},
      {"  Use  THE\tApi \r\n", "use the api"},
      // Past ASCII: Unicode spaces are spaces too, and letters lower-case without a locale.
      {"\u00A0Caf\u00C9\u3000\u2028Na\u0303o ", "caf\u00E9 na\u0303o"},
      {"ABC\xC3 D", "abc\uFFFD d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lowercaseOneSpaced(c.text), c.want);
  }
}

TEST(Text, SplitWords) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  // Words keep letters, digits including superscript two, combining marks and underscores.
  // Hyphens, commas, punctuation and spaces only separate, and adjacent CJK characters stay one
  // word.
  const Case cases[] = {
      {"", {}},
      {" -- ", {}},
      {"foo-bar, snake_case!", {"foo", "bar", "snake_case"}},
      {"na\u0303o 42\u00b2 \u65E5\u672C", {"na\u0303o", "42\u00b2", "\u65E5\u672C"}},
      {"ab\xC3"
       "cd",
       {"ab", "cd"}},  // an invalid byte is U+FFFD, which no word holds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(splitWords(c.text), c.want);
  }
}

// Latin combining marks and conjoining Hangul jamo both compose, while composed and ASCII input
// come back unchanged. A lone lead byte is repaired rather than rejected.
TEST(Text, Nfc) {
  EXPECT_EQ(nfc("e\u0301"), "\u00E9");
  EXPECT_EQ(nfc("\u00E9"), "\u00E9");
  EXPECT_EQ(nfc("plain"), "plain");
  EXPECT_EQ(nfc("\u1100\u1161"), "\uAC00");  // Hangul jamo compose
  EXPECT_EQ(nfc("\xC3"), "\xEF\xBF\xBD");
}

TEST(Text, RepairsInvalidUtf8) {
  struct Case {
    std::string text;
    bool valid;
    std::string repaired;
  };
  const std::string r = "\xEF\xBF\xBD";
  // A truncated but otherwise valid start becomes one U+FFFD. A byte that can start no sequence,
  // or that falls outside the range its lead allows, becomes one each: the encoded surrogate fails
  // at A0 after ED, giving three. The embedded NUL is valid, which is why its strings are built
  // with an explicit length.
  const Case cases[] = {
      {"", true, ""},
      {"héllo 👋", true, "héllo 👋"},
      {std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"\xff", false, r},
      {"a\xc3", false, "a" + r},                   // truncated two-byte sequence
      {"\xe2\x82", false, r},                      // truncated three-byte: one replacement
      {"\xc0\xaf", false, r + r},                  // overlong
      {"\xed\xa0\x80", false, r + r + r},          // encoded surrogate
      {"\xf4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(isValidUtf8(c.text), c.valid);
    EXPECT_EQ(repairUtf8(c.text), c.repaired);
    // Repair output must always pass validation, which ties the two functions to one definition of
    // well-formed.
    EXPECT_TRUE(isValidUtf8(repairUtf8(c.text)));
  }
}

// Unicode's table of well-formed byte sequences read one byte at a time: the loop that the
// word-at-a-time ASCII test stands in front of.
bool plainIsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t tail = 0;
    // Only the first continuation byte has a narrowed range. After E0 it must be A0 or more and
    // after F0 90 or more, which excludes overlong forms. After ED it stops at 9F to exclude
    // surrogates, and after F4 at 8F to stay at or below U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      tail = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      tail = 2;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      tail = 3;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Counts the bytes left after the lead, never negative since i < size, so a sequence cut off
    // at the end fails before any read past it.
    if (text.size() - i - 1 < tail) return false;
    for (std::size_t k = 1; k <= tail; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
    }
    i += tail + 1;
  }
  return true;
}

TEST(Text, Utf8ValidationAgreesWithTheByteWiseReading) {
  // Every piece at every offset from a word boundary, and at the very end, among ASCII runs
  // shorter and longer than a word.
  const std::string pieces[] = {"é",
                                "€",
                                "👋",
                                "\xC2\xA0",
                                "\xff",
                                "\x80",
                                "\xc3",
                                "\xe2\x82",
                                "\xc0\xaf",
                                "\xed\xa0\x80",
                                "\xf4\x90\x80\x80",
                                "\xf0\x9f",
                                std::string(1, '\0')};
  for (const auto& piece : pieces) {
    for (std::size_t before = 0; before < 18; ++before) {
      for (std::size_t after : {0, 1, 7, 8, 9, 20}) {
        const std::string text = std::string(before, 'a') + piece + std::string(after, 'z');
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_EQ(isValidUtf8(text), plainIsValidUtf8(text));
      }
    }
  }
  // The fixed seed gives the same texts on every run. Each text is one to six runs of up to 23
  // copies of a capital letter, each followed by a random piece two times in three. ASSERT stops
  // at the first disagreement.
  std::mt19937 rng(15);
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    for (int k = static_cast<int>(rng() % 6); k >= 0; --k) {
      text += std::string(rng() % 24, static_cast<char>('A' + rng() % 26));
      if (rng() % 3 != 0) text += pieces[rng() % std::size(pieces)];
    }
    SCOPED_TRACE(::testing::PrintToString(text));
    ASSERT_EQ(isValidUtf8(text), plainIsValidUtf8(text));
  }
}

// Invalid bytes decode to U+FFFD. Encoding a surrogate or a value past U+10FFFF writes one
// three-byte replacement for each.
TEST(Text, CodePointsRoundTrip) {
  const std::string text = "aé€😀";
  const std::u32string points = toCodePoints(text);
  EXPECT_EQ(points, (std::u32string{U'a', U'é', U'€', U'😀'}));
  EXPECT_EQ(fromCodePoints(points), text);
  EXPECT_EQ(toCodePoints("\xff"
                         "a"),
            (std::u32string{U'\uFFFD', U'a'}));
  EXPECT_EQ(fromCodePoints(std::u32string{char32_t{0xD800}, char32_t{0x110000}}),
            "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace nodrel::platform
