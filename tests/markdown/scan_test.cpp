// The byte scanners: the vector path and the reference path find the same first byte of a set (and
// the same first two-byte pair) at every length and every position, the overlapping loads included,
// and neither reads outside the buffer it is given (each is its own heap block, so AddressSanitizer
// sees a stray read).
#include "markdown/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenzel::markdown {
namespace {

using Specials = ByteSet<'&', '<', '"', '\n', '\xE2'>;

// Runs findFirst on a copy of text in a heap block of exactly its size, on the chosen path, both
// alone and inside a larger buffer named as within, whose bytes before and after the span are
// set bytes that a load reaching past the span must not report. findByte for '\n' is checked on
// the same text against the first newline.
std::size_t findIn(std::string_view text, bool scalar) {
  const std::vector<char> copy(text.begin(), text.end());
  setScalarScanning(scalar);
  std::size_t at = findFirst<Specials>(copy.data(), text.size());
  std::size_t newline = findByte(copy.data(), text.size(), '\n');
  for (std::size_t prefix : {0, 1, 7, 15, 16}) {
    for (std::size_t suffix : {0, 1, 9, 16}) {
      std::vector<char> block(prefix + text.size() + suffix, '&');
      std::copy(text.begin(), text.end(), block.begin() + static_cast<std::ptrdiff_t>(prefix));
      std::string_view within(block.data(), block.size());
      EXPECT_EQ(findFirst<Specials>(block.data() + prefix, text.size(), within), at)
          << "between " << prefix << " and " << suffix << " set bytes, length " << text.size();
    }
  }
  setScalarScanning(false);
  std::size_t expected = text.find('\n');
  EXPECT_EQ(newline, expected == std::string_view::npos ? text.size() : expected)
      << "findByte, length " << text.size();
  return at;
}

TEST(ScanTest, BothPathsFindTheFirstSetByteAtEveryLengthAndPosition) {
  // Filler holds bytes next to the set's (%, ;, =, 0xE1, 0xE3, tab) so a sloppy compare shows.
  const std::string filler = "ab%;=\xE1\xE3\t c";
  for (std::size_t len = 0; len <= 70; ++len) {
    std::string text;
    for (std::size_t k = 0; k < len; ++k) {
      text.push_back(filler[k % filler.size()]);
    }
    EXPECT_EQ(findIn(text, false), len) << "no set byte, length " << len;
    EXPECT_EQ(findIn(text, true), len) << "no set byte, length " << len;
    for (std::size_t at = 0; at < len; ++at) {
      for (char special : {'&', '<', '"', '\n', '\xE2'}) {
        std::string t = text;
        t[at] = special;
        if (at + 1 < len) {
          t[len - 1] = '<';  // a later set byte must not win
        }
        EXPECT_EQ(findIn(t, false), at) << "length " << len << ", set byte at " << at;
        EXPECT_EQ(findIn(t, true), at) << "length " << len << ", set byte at " << at;
      }
    }
  }
}

// The closing fence line by the plain definition: each line from from in turn, up to three
// spaces, then exactly len marks, then the line's end.
std::size_t closingFenceByLines(std::string_view b, std::size_t from, char mark, std::size_t len) {
  for (std::size_t q = from; q < b.size();) {
    std::size_t le = b.find('\n', q);
    le = le == std::string_view::npos ? b.size() : le;
    std::size_t k = q;
    while (k < le && k - q < 3 && b[k] == ' ') {
      ++k;
    }
    std::size_t m = k;
    while (m < le && b[m] == mark) {
      ++m;
    }
    if (m - k == len && m == le) {
      return q;
    }
    q = le + 1;
  }
  return std::string_view::npos;
}

TEST(ScanTest, ClosingFenceMatchesTheLineByLineDefinition) {
  // Every text of up to 8 bytes over a small alphabet, from each line start, for fences of
  // three and four backticks.
  const std::string alphabet = "` \n~x";
  std::string text;
  for (std::size_t len = 0; len <= 8; ++len) {
    std::size_t count = 1;
    for (std::size_t k = 0; k < len; ++k) {
      count *= alphabet.size();
    }
    for (std::size_t code = 0; code < count; ++code) {
      text.clear();
      for (std::size_t k = 0, c = code; k < len; ++k, c /= alphabet.size()) {
        text.push_back(alphabet[c % alphabet.size()]);
      }
      // Bare, and between lines long enough for the vector search.
      for (const std::string& t :
           {text, std::string(17, 'x') + "\n" + text + std::string(17, 'y')}) {
        for (std::size_t from = 0; from <= t.size(); ++from) {
          if (from > 0 && t[from - 1] != '\n') {
            continue;
          }
          for (std::size_t fence : {3, 4}) {
            ASSERT_EQ(findClosingFence(t, from, '`', fence),
                      closingFenceByLines(t, from, '`', fence))
                << "text \"" << t << "\" from " << from << " fence " << fence;
          }
        }
      }
    }
  }
}

TEST(ScanTest, BothPathsSkipTheByteLeftOutAtEveryLengthAndPosition) {
  // A text of set bytes: the skipped one ('\n') where the answer must not stop, the first other
  // set byte at each position after it, inside a larger buffer named as within.
  for (bool scalar : {false, true}) {
    setScalarScanning(scalar);
    for (std::size_t len = 0; len <= 40; ++len) {
      for (std::size_t at = 0; at <= len; ++at) {
        std::string t(len, '\n');
        if (at < len) {
          t[at] = '<';
        }
        std::vector<char> block(16 + len + 16, '&');
        std::copy(t.begin(), t.end(), block.begin() + 16);
        std::string_view within(block.data(), block.size());
        EXPECT_EQ(findFirstBut<Specials>(block.data() + 16, len, '\n', within), at)
            << (scalar ? "scalar" : "vector") << ", length " << len << ", set byte at " << at;
        // Byte 0 is a set byte ('\n' or '<') whenever there is one: findFirst stops there.
        EXPECT_EQ(findFirst<Specials>(block.data() + 16, len, within), 0u)
            << "findFirst, length " << len;
      }
    }
  }
  setScalarScanning(false);
}

TEST(ScanTest, BothPathsFindTheFirstPairAtEveryLengthAndPosition) {
  // Filler of "]" and ":" standing apart: only "]" directly followed by ":" counts, and only when
  // both bytes lie inside the span.
  for (bool scalar : {false, true}) {
    setScalarScanning(scalar);
    for (std::size_t len = 0; len <= 40; ++len) {
      std::string text(len, 'x');
      for (std::size_t k = 0; k < len; k += 3) {
        text[k] = k % 2 == 0 ? ']' : ':';
      }
      const std::vector<char> bare(text.begin(), text.end());
      EXPECT_EQ(findPair(bare.data(), len, ']', ':'), len) << "no pair, length " << len;
      for (std::size_t at = 0; at + 1 < len; ++at) {
        std::string t = text;
        t[at] = ']';
        t[at + 1] = ':';
        if (at + 3 < len) {
          t[len - 2] = ']';  // a later pair must not win
          t[len - 1] = ':';
        }
        const std::vector<char> copy(t.begin(), t.end());
        EXPECT_EQ(findPair(copy.data(), len, ']', ':'), at)
            << (scalar ? "scalar" : "vector") << ", length " << len << ", pair at " << at;
        // A span that ends between the pair's bytes holds no pair.
        EXPECT_EQ(findPair(copy.data(), at + 1, ']', ':'), at + 1)
            << (scalar ? "scalar" : "vector") << ", cut after " << at;
      }
    }
  }
  setScalarScanning(false);
}

}  // namespace
}  // namespace quenzel::markdown
