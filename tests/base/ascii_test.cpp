// The ASCII byte tests over every byte value: digits and letters are the ASCII ones only, never
// bytes of UTF-8 text.
#include "base/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace quenzel {
namespace {

TEST(Ascii, DigitsAndLettersOverEveryByte) {
  std::string digits;
  std::string letters;
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    if (ascii::isDigit(c)) {
      digits.push_back(c);
    }
    if (ascii::isAlpha(c)) {
      letters.push_back(c);
    }
  }
  EXPECT_EQ(digits, "0123456789");
  EXPECT_EQ(letters, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}

TEST(Ascii, HexDigitsAndOptionalWhitespace) {
  EXPECT_EQ(ascii::hexDigitValue('0'), 0);
  EXPECT_EQ(ascii::hexDigitValue('9'), 9);
  EXPECT_EQ(ascii::hexDigitValue('a'), 10);
  EXPECT_EQ(ascii::hexDigitValue('F'), 15);
  EXPECT_EQ(ascii::hexDigitValue('g'), -1);
  EXPECT_EQ(ascii::hexDigitValue('/'), -1);
  EXPECT_EQ(ascii::trimOws(" \t a b\t "), "a b");
  EXPECT_EQ(ascii::trimOws("\r\na\n"), "\r\na\n");
  EXPECT_EQ(ascii::trimOws(" \t"), "");
}

}  // namespace
}  // namespace quenzel
