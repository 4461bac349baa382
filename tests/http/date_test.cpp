/*
 * Checks the conversion between Unix seconds and HTTP date text in both directions: one fixed form
 * is written, and that form and two older ones are read. The year passed to the parser settles the
 * century of a two-digit year. A refused text gives an empty result, so 0 remains a valid time.
 */
#include "http/date.h"

#include <gtest/gtest.h>

namespace quenzel::http {
namespace {

// Rounding matters below zero: -1 is second 86399 of the day before 1970, while division towards
// zero would make it second -1 of day 0.
TEST(HttpDate, FormatsImfFixdate) {
  EXPECT_EQ(formatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(formatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(formatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(formatHttpDate(1700000000), "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(formatHttpDate(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
  EXPECT_EQ(formatHttpDate(1798761599), "Thu, 31 Dec 2026 23:59:59 GMT");
}

// The third form pads a one-digit day with a space, so the day field is two characters wide for
// both 6 and 16; the latter is ten days later.
TEST(HttpDate, ParsesTheThreeForms) {
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT", 2026), 784111777);
  EXPECT_EQ(parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT", 2026), 784111777);
  EXPECT_EQ(parseHttpDate("Sun Nov  6 08:49:37 1994", 2026), 784111777);
  EXPECT_EQ(parseHttpDate("Sun Nov 16 08:49:37 1994", 2026), 784111777 + 10 * 86400);
  EXPECT_EQ(parseHttpDate("Tue, 29 Feb 2000 00:00:00 GMT", 2026), 951782400);
  // Formatting and parsing agree.
  for (std::int64_t t : {0LL, 1LL, 86399LL, 951782400LL, 1700000000LL, 4102444800LL}) {
    EXPECT_EQ(parseHttpDate(formatHttpDate(t), 2026), t) << t;
  }
}

TEST(HttpDate, TwoDigitYearsAreAtMostFiftyYearsAhead) {
  // In 2026, "76" is 2076 (50 years ahead) and "77" is 1977.
  EXPECT_EQ(parseHttpDate("Thursday, 01-Jan-76 00:00:00 GMT", 2026),
            parseHttpDate("Thu, 01 Jan 2076 00:00:00 GMT", 2026));
  EXPECT_EQ(parseHttpDate("Saturday, 01-Jan-77 00:00:00 GMT", 2026),
            parseHttpDate("Sat, 01 Jan 1977 00:00:00 GMT", 2026));
  // Reading 00 as 2100 would put it 74 years ahead of 2026, so it has to be 2000.
  EXPECT_EQ(parseHttpDate("Saturday, 01-Jan-00 00:00:00 GMT", 2026), 946684800);
}

// The entries are near misses, so letter case, padding, field ranges and the end of the text must
// each be checked.
TEST(HttpDate, RejectsAnythingElse) {
  const char* bad[] = {
      "",
      "yesterday",
      "Sun, 06 Nov 1994 08:49:37 GMT ",  // trailing text
      " Sun, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 6 Nov 1994 08:49:37 GMT",
      "sun, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 nov 1994 08:49:37 GMT",
      "Sun, 06 Foo 1994 08:49:37 GMT",
      "Sun, 31 Nov 1994 08:49:37 GMT",  // November has 30 days
      "Thu, 29 Feb 2001 00:00:00 GMT",  // not a leap year
      "Sun, 00 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Sun, 06 Nov 1994 08:49:61 GMT",
      "Sun, 06 Nov 94 08:49:37 GMT",
      "Sun, 06-Nov-94 08:49:37 GMT",  // short day name in the RFC 850 form
      "Sunday, 06-Nov-1994 08:49:37 GMT",
      "Sun Nov 6 08:49:37 1994",
      "Sun Nov  6 08:49:37 1994 GMT",
      "Sun, 06 Nov 1994 08:49 GMT",
      "1994-11-06T08:49:37Z",
  };
  for (const char* s : bad) {
    EXPECT_FALSE(parseHttpDate(s, 2026).has_value()) << '"' << s << '"';
  }
}

}  // namespace
}  // namespace quenzel::http
