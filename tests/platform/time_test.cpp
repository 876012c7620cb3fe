/*
 * Tests the timestamp formatter and clock helpers, using millisecond Instants built by at. The
 * shared formatter writes UTC as a fixed 28-character text with milliseconds and a +0000 offset.
 * parse must invert format exactly, accept the Z form and reject every other shape, range or
 * calendar error. Further tests check that the current stamp ignores TZ, that text order follows
 * time order, and the two reference-date conversions.
 */
#include "platform/time.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace nodrel::platform {
namespace {

using std::chrono::milliseconds;

// The round-trip checks compare time_since_epoch().count() with ms directly, so they rely on
// Instant counting milliseconds.
Instant at(std::int64_t ms) { return Instant(milliseconds(ms)); }

TEST(Timestamp, FormatsInGmtWithMilliseconds) {
  struct Case {
    std::int64_t ms;
    std::string want;
  };
  // Negative values count back from 1970, so -1 is the last millisecond of 1969. The last case is
  // the final millisecond of year 9999.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000+0000"},
      {1768485787250, "2026-01-15T14:03:07.250+0000"},
      {978307200000, "2001-01-01T00:00:00.000+0000"},
      {951782400999, "2000-02-29T00:00:00.999+0000"},
      {-1, "1969-12-31T23:59:59.999+0000"},
      {253402300799999, "9999-12-31T23:59:59.999+0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(sharedTimestampFormatter().format(at(c.ms)), c.want);
  }
}

TEST(Timestamp, RoundTripsAndHas28Characters) {
  const auto& f = sharedTimestampFormatter();
  // -86'400'001 is one day and one millisecond before the epoch, so both the date and the
  // millisecond field must borrow.
  for (std::int64_t ms : {std::int64_t{0}, std::int64_t{1}, std::int64_t{1768485787250},
                          std::int64_t{-86'400'001}, now().time_since_epoch().count()}) {
    SCOPED_TRACE(ms);
    const std::string text = f.format(at(ms));
    EXPECT_EQ(text.size(), 28u);
    EXPECT_TRUE(text.ends_with("+0000"));
    auto back = f.parse(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->time_since_epoch().count(), ms);
  }
  EXPECT_EQ(currentTimestampText().size(), 28u);
}

TEST(Timestamp, CurrentTextIsGmtWhateverTheZone) {
  const char* saved = std::getenv("TZ");
  const std::string savedValue = saved ? saved : "";
  // TZ is restored, or unset if it was absent, right after the one call, so later tests run in the
  // original zone.
  setenv("TZ", "Asia/Kolkata", 1);
  const std::string stamp = currentTimestampText();
  if (saved)
    setenv("TZ", savedValue.c_str(), 1);
  else
    unsetenv("TZ");
  EXPECT_EQ(stamp.size(), 28u);
  // The offset starts at index 23: 28 characters minus the five of +0000.
  EXPECT_EQ(stamp.substr(23), "+0000");
  EXPECT_TRUE(sharedTimestampFormatter().parse(stamp).has_value());
}

TEST(Timestamp, ParsesZuluForm) {
  auto t = sharedTimestampFormatter().parse("2026-01-15T14:03:07.250Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->time_since_epoch().count(), 1768485787250);
}

// Each case changes one thing in a valid stamp: a missing or wrong-length fraction, another offset
// spelling or value, a space separator, lower-case z, out-of-range fields, a signed year, a
// surrounding space or a non-digit.
TEST(Timestamp, RejectsEverythingElse) {
  const char* cases[] = {
      "",
      "2026-01-15T14:03:07.250",
      "2026-01-15T14:03:07+0000",  // no milliseconds
      "2026-01-15T14:03:07Z",
      "2026-01-15T14:03:07.25+0000",
      "2026-01-15T14:03:07.2500+0000",
      "2026-01-15T14:03:07.250+00:00",
      "2026-01-15T14:03:07.250+0100",
      "2026-01-15 14:03:07.250+0000",
      "2026-01-15T14:03:07.250z",
      "2026-13-15T14:03:07.250+0000",
      "2026-02-29T14:03:07.250+0000",  // not a leap year
      "2026-01-32T14:03:07.250+0000",
      "2026-01-15T24:00:00.000+0000",
      "2026-01-15T14:60:07.250+0000",
      "2026-01-15T14:03:60.250+0000",
      "2026-00-15T14:03:07.250+0000",
      "+026-01-15T14:03:07.250+0000",
      "2026-01-15T14:03:07.250+0000 ",
      " 2026-01-15T14:03:07.250+0000",
      "2026-01-1xT14:03:07.250+0000",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(sharedTimestampFormatter().parse(text).has_value());
  }
  // 2024 is a leap year, so the February 29 that fails for 2026 parses.
  EXPECT_TRUE(sharedTimestampFormatter().parse("2024-02-29T23:59:59.999+0000"));
}

TEST(Timestamp, TextOrderIsTimeOrder) {
  const auto& f = sharedTimestampFormatter();
  // Fixed-width zero-padded fields make string order follow time, even across the second boundary
  // from 999 to 1000 ms.
  EXPECT_LT(f.format(at(1768485787250)), f.format(at(1768485787251)));
  EXPECT_LT(f.format(at(999)), f.format(at(1000)));
}

TEST(Clock, ReferenceDates) {
  // The reference date is 978307200000 ms after 1970, the instant the formatter case writes as
  // 2001-01-01T00:00:00.000.
  EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(at(978307200000)), 0.0);
  EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(at(978307201500)), 1.5);
  EXPECT_DOUBLE_EQ(secondsSince1970(at(1500)), 1.5);
  // The reading is floored to milliseconds and taken before now(), so a now() at millisecond
  // precision must not be earlier.
  const auto before = std::chrono::floor<milliseconds>(std::chrono::system_clock::now());
  const Instant n = now();
  EXPECT_GE(n, before);
}

}  // namespace
}  // namespace nodrel::platform
