#include "base/log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <string_view>

namespace quenzel {
namespace {

class LogFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    // tzset makes the C library take up the new TZ. Running before each test, this also undoes the
    // Tokyo setting made below.
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(LogFormat, StampsLocalDateAndTimeAndAddsNewlineOnce) {
  // 3723 is 3600 + 120 + 3, one hour, two minutes and three seconds past midnight.
  const std::time_t when = 1608422400 + 3723;  // 2020-12-20 01:02:03 UTC
  EXPECT_EQ(log::formatLine(when, "port: 8080"), "2020/12/20 01:02:03 port: 8080\n");
  EXPECT_EQ(log::formatLine(when, "done\n"), "2020/12/20 01:02:03 done\n");
  EXPECT_EQ(log::formatLine(when, ""), "2020/12/20 01:02:03 \n");
  // Directives and inner newlines are text, not formatting.
  EXPECT_EQ(log::formatLine(when, "%s %d\nx"), "2020/12/20 01:02:03 %s %d\nx\n");
}

TEST_F(LogFormat, FollowsTheTimeZone) {
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  EXPECT_EQ(log::formatLine(1608422400, "x"), "2020/12/20 09:00:00 x\n");
}

TEST(LogEscape, ControlCharactersBecomeEscapesAndNothingElseChanges) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"", ""},
      {"docs/guide.md", "docs/guide.md"},
      {"a\nb", "a\\nb"},
      {"\t\r\n", "\\t\\r\\n"},
      {"\x1b[31mred\x1b[0m.md", "\\x1b[31mred\\x1b[0m.md"},
      {"x\x7f\x01\x1f", "x\\x7f\\x01\\x1f"},
      {"nul\0.md"sv, "nul\\x00.md"},
      // Printable ASCII, a backslash and bytes from 0x80 up (UTF-8 text) are kept as they are.
      {"\\x1b \xC3\xA9\x80\xFF ~%", "\\x1b \xC3\xA9\x80\xFF ~%"},
      {"2026/12/20 10:00:00 forged", "2026/12/20 10:00:00 forged"},
      // The C1 controls U+0080 to U+009F as characters; U+00A0 and up are text.
      {"\xC2\x9B[31mred\xC2\x9D"
       "0;t\x07",
       "\\u009b[31mred\\u009d0;t\\x07"},
      {"\xC2\x80\xC2\x85\xC2\x9F\xC2\xA0\xC3\x80", "\\u0080\\u0085\\u009f\xC2\xA0\xC3\x80"},
      // 0x9B and 0x9D outside valid UTF-8 as bytes; inside a valid sequence they are text,
      // and other stray bytes stay as they are.
      {"\x9B[2J\x9D"
       "0;t",
       "\\x9b[2J\\x9d0;t"},
      {"\xE2\x9B\x84 \xE2\x9D\x84", "\xE2\x9B\x84 \xE2\x9D\x84"},
      {"\xE2\x9B.md \xC0\x9B \xED\xA0\x9D", "\xE2\\x9b.md \xC0\\x9b \xED\xA0\\x9d"},
      {"\x85\x90\x9C\x9F", "\x85\x90\x9C\x9F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(log::escapeControls(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace quenzel
