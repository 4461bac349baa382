/*
 * Checks the frame writers against literal bytes and FrameReader against streams built here.
 * clientFrame encodes one frame as a client sends it, closePayload fills the body of a close
 * frame, and the reader tests join such frames and hand them to feed. A reader carries its state
 * from one feed to the next, so each split and each table row starts with a new one.
 */
#include "websocket/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenzel::websocket {
namespace {

// A masked client frame.
std::string clientFrame(int firstByte, std::string_view payload, bool masked = true) {
  std::string f;
  f.push_back(static_cast<char>(firstByte));
  const unsigned char maskBit = masked ? 0x80 : 0;
  const std::uint64_t n = payload.size();
  // The shortest form that holds n is used: up to 125 the length shares the byte with the mask
  // bit, up to 65535 it follows marker 126 in two big-endian bytes, and above that marker 127 in
  // eight. A masked payload of 300 bytes gives fe 01 2c.
  if (n < 126) {
    f.push_back(static_cast<char>(maskBit | n));
  } else if (n < 65536) {
    f.push_back(static_cast<char>(maskBit | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xff));
  } else {
    f.push_back(static_cast<char>(maskBit | 127));
    for (int s = 56; s >= 0; s -= 8) {
      f.push_back(static_cast<char>((n >> s) & 0xff));
    }
  }
  const unsigned char mask[4] = {0x37, 0xfa, 0x21, 0x3d};
  if (masked) {
    f.append(reinterpret_cast<const char*>(mask), 4);
  }
  // The mask repeats every four bytes, counted from the start of this payload: a leading 'h'
  // (0x68) goes out as 0x5f.
  for (std::size_t i = 0; i < payload.size(); ++i) {
    f.push_back(masked ? static_cast<char>(payload[i] ^ mask[i % 4]) : payload[i]);
  }
  return f;
}

std::string closePayload(std::uint16_t code, std::string_view reason = "") {
  std::string p;
  p.push_back(static_cast<char>(code >> 8));
  p.push_back(static_cast<char>(code & 0xff));
  p.append(reason);
  return p;
}

TEST(Frame, TextFrameLengthForms) {
  struct Case {
    std::size_t n;
    std::string header;
  };
  // The sizes sit on both sides of each change of length form. Headers that contain a NUL need an
  // explicit length, or the string would end there.
  const Case cases[] = {
      {0, std::string("\x81\x00", 2)},
      {125, "\x81\x7d"},
      {126, std::string("\x81\x7e\x00\x7e", 4)},
      {65535, "\x81\x7e\xff\xff"},
      {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(textFrameHeader(c.n), c.header) << c.n;
  }
}

TEST(Frame, CloseFrame) {
  EXPECT_EQ(closeFrame(0), std::string("\x88\x00", 2));
  EXPECT_EQ(closeFrame(1000), std::string("\x88\x02\x03\xe8", 4));
}

// Data frames of every length form, a ping, a fragmented message, then a close with a code and
// a reason: fed whole and split at every point, the reader ends at the close with its code.
TEST(FrameReader, EverySplitPoint) {
  const std::string stream = clientFrame(0x81, "hello") + clientFrame(0x82, std::string(300, 'b')) +
                             clientFrame(0x81, std::string(70000, 't')) + clientFrame(0x89, "p") +
                             clientFrame(0x01, "frag") + clientFrame(0x80, "ment") +
                             clientFrame(0x88, closePayload(1001, "bye")) + "trailing";
  // 8 is the length of "trailing", which follows the close frame and must not change the result.
  const std::size_t closeEnd = stream.size() - 8;
  // Single-byte steps cut through the whole first frame and the header of the second; from 200 on
  // the step is 997, which lands at scattered points of the long payloads.
  for (std::size_t split = 0; split <= stream.size(); split += (split < 200 ? 1 : 997)) {
    FrameReader r;
    EXPECT_EQ(r.feed(std::string_view(stream).substr(0, split)),
              split >= closeEnd ? FrameReader::State::closed : FrameReader::State::open)
        << split;
    EXPECT_EQ(r.feed(std::string_view(stream).substr(split)), FrameReader::State::closed) << split;
    EXPECT_EQ(r.closeCode(), 1001) << split;
  }
  // The close frame itself at every split, byte by byte.
  const std::string close = clientFrame(0x88, closePayload(1000));
  FrameReader r;
  // The frame is eight bytes long: the first seven must leave the reader open, and the eighth
  // completes it.
  for (std::size_t i = 0; i + 1 < close.size(); ++i) {
    EXPECT_EQ(r.feed(close.substr(i, 1)), FrameReader::State::open) << i;
  }
  EXPECT_EQ(r.feed(close.substr(close.size() - 1)), FrameReader::State::closed);
  EXPECT_EQ(r.closeCode(), 1000);
}

TEST(FrameReader, CloseWithoutCode) {
  FrameReader r;
  EXPECT_EQ(r.feed(clientFrame(0x88, "")), FrameReader::State::closed);
  EXPECT_EQ(r.closeCode(), 0);
}

TEST(FrameReader, BadFrames) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // 0xc1 is 0x81 with bit 0x40 added, and 0x91 is 0x81 with 0x10. A ping of 126 bytes is one past
  // the limit for control frames.
  const Case cases[] = {
      {"unmasked text", clientFrame(0x81, "hi", false)},
      {"unmasked close", clientFrame(0x88, "", false)},
      {"reserved bit 1", clientFrame(0xc1, "hi")},
      {"reserved bit 3", clientFrame(0x91, "hi")},
      {"opcode 3", clientFrame(0x83, "hi")},
      {"opcode 0xb", clientFrame(0x8b, "")},
      {"continuation first", clientFrame(0x80, "hi")},
      {"text inside a fragmented message", clientFrame(0x01, "a") + clientFrame(0x81, "b")},
      {"fragmented ping", clientFrame(0x09, "")},
      {"long ping", clientFrame(0x89, std::string(126, 'p'))},
      {"close with one byte", clientFrame(0x88, "x")},
      {"close code 1005", clientFrame(0x88, closePayload(1005))},
      {"close code 999", clientFrame(0x88, closePayload(999))},
      {"64-bit length with the top bit",
       std::string("\x81\xff\x80\x00\x00\x00\x00\x00\x00\x00mask", 14)},
  };
  for (const Case& c : cases) {
    FrameReader r;
    EXPECT_EQ(r.feed(c.bytes), FrameReader::State::bad) << c.what;
    // Bad is final: a well-formed close frame afterwards must not turn it into closed.
    EXPECT_EQ(r.feed(clientFrame(0x88, "")), FrameReader::State::bad) << c.what;
  }
}

}  // namespace
}  // namespace quenzel::websocket
