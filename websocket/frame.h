// WebSocket framing, pure: the header of a server's unmasked text frame in its three length
// forms, and an incremental reader of client frames that keeps no payload. The reader only needs
// to notice the end of the stream: data frames are skipped, a close frame stops it, and a frame
// that breaks the protocol marks the stream bad.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quenzel::websocket {

// The bytes before a payload of n bytes in one final text frame: 0x81, then the length as 7 bits,
// as 126 and 16 bits, or as 127 and 64 bits (network order). No mask.
std::string textFrameHeader(std::uint64_t n);

// The close frame a server sends: opcode 8, unmasked, with the two-byte status code when
// code is not 0, else with an empty body.
std::string closeFrame(std::uint16_t code);

// Reads client frames as they arrive in pieces of any size.
class FrameReader {
 public:
  enum class State { open, closed, bad };

  // Consumes the bytes. Stops at the end of a close frame (State::closed) or at the first byte
  // that breaks the protocol (State::bad); bytes after that are not examined.
  State feed(std::string_view bytes);

  State state() const { return state_; }
  // The status code of a received close frame, 0 when it had none.
  std::uint16_t closeCode() const { return closeCode_; }

 private:
  bool finishHeader();

  State state_ = State::open;
  unsigned char head_[14] = {};
  std::size_t headLen_ = 0;
  std::size_t headNeed_ = 2;
  std::uint64_t payloadLeft_ = 0;
  std::uint64_t payloadSeen_ = 0;
  int opcode_ = 0;
  bool inMessage_ = false;  // a fragmented data message is open
  unsigned char closeBody_[2] = {};
  std::uint16_t closeCode_ = 0;
};

}  // namespace quenzel::websocket
