// Frame encoding and the client frame reader. The reader works byte-wise only on the short frame
// header; payloads are skipped in whole runs, and only a close frame's first two bytes are kept.
#include "websocket/frame.h"

namespace quenzel::websocket {
namespace {

constexpr int kContinuation = 0x0;
constexpr int kText = 0x1;
constexpr int kBinary = 0x2;
constexpr int kClose = 0x8;
constexpr int kPing = 0x9;
constexpr int kPong = 0xA;

// Codes a close frame may carry on the wire (1004 to 1006 and 1015 are reserved).
bool isSendableCode(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

}  // namespace

std::string textFrameHeader(std::uint64_t n) {
  std::string h;
  h.push_back(static_cast<char>(0x81));
  if (n < 126) {
    h.push_back(static_cast<char>(n));
  } else if (n < 65536) {
    h.push_back(static_cast<char>(126));
    h.push_back(static_cast<char>(n >> 8));
    h.push_back(static_cast<char>(n & 0xff));
  } else {
    h.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      h.push_back(static_cast<char>((n >> shift) & 0xff));
    }
  }
  return h;
}

std::string closeFrame(std::uint16_t code) {
  std::string f;
  f.push_back(static_cast<char>(0x88));
  if (code == 0) {
    f.push_back(0);
    return f;
  }
  f.push_back(2);
  f.push_back(static_cast<char>(code >> 8));
  f.push_back(static_cast<char>(code & 0xff));
  return f;
}

// Validates a complete header and sets up the payload. Returns false for a frame that breaks
// the protocol: reserved bits (no extension is agreed), an unknown opcode, an unmasked client
// frame, a long or fragmented control frame, a 64-bit length with its top bit set, or a
// continuation without an open message (or a new message while one is open).
bool FrameReader::finishHeader() {
  const bool fin = (head_[0] & 0x80) != 0;
  opcode_ = head_[0] & 0x0f;
  if ((head_[0] & 0x70) != 0 || (head_[1] & 0x80) == 0) {
    return false;
  }
  const unsigned len7 = head_[1] & 0x7f;
  std::uint64_t len = len7;
  if (len7 == 126) {
    len = (std::uint64_t{head_[2]} << 8) | head_[3];
  } else if (len7 == 127) {
    len = 0;
    for (int i = 2; i < 10; ++i) {
      len = (len << 8) | head_[i];
    }
    if (len >> 63) {
      return false;
    }
  }
  switch (opcode_) {
    case kContinuation:
      if (!inMessage_) {
        return false;
      }
      inMessage_ = !fin;
      break;
    case kText:
    case kBinary:
      if (inMessage_) {
        return false;
      }
      inMessage_ = !fin;
      break;
    case kClose:
    case kPing:
    case kPong:
      if (!fin || len > 125 || (opcode_ == kClose && len == 1)) {
        return false;
      }
      break;
    default:
      return false;
  }
  payloadLeft_ = len;
  payloadSeen_ = 0;
  return true;
}

FrameReader::State FrameReader::feed(std::string_view bytes) {
  std::size_t i = 0;
  while (state_ == State::open && i < bytes.size()) {
    if (headLen_ < headNeed_) {
      head_[headLen_++] = static_cast<unsigned char>(bytes[i++]);
      if (headLen_ == 2) {
        // Now the header's full size is known: length bytes, then the four mask bytes.
        const unsigned len7 = head_[1] & 0x7f;
        headNeed_ = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((head_[1] & 0x80) ? 4 : 0);
      }
      if (headLen_ < headNeed_) {
        continue;
      }
      if (!finishHeader()) {
        state_ = State::bad;
        break;
      }
    } else {
      const std::uint64_t avail = bytes.size() - i;
      const std::uint64_t take = payloadLeft_ < avail ? payloadLeft_ : avail;
      if (opcode_ == kClose) {
        const unsigned char* mask = head_ + headNeed_ - 4;
        for (std::uint64_t k = 0; k < take && payloadSeen_ + k < 2; ++k) {
          const std::uint64_t at = payloadSeen_ + k;
          closeBody_[at] = static_cast<unsigned char>(bytes[i + k]) ^ mask[at % 4];
        }
      }
      payloadSeen_ += take;
      payloadLeft_ -= take;
      i += take;
    }
    if (headLen_ == headNeed_ && payloadLeft_ == 0) {
      // The frame is complete.
      if (opcode_ == kClose) {
        if (payloadSeen_ >= 2) {
          closeCode_ = static_cast<std::uint16_t>((closeBody_[0] << 8) | closeBody_[1]);
          if (!isSendableCode(closeCode_)) {
            state_ = State::bad;
            break;
          }
        }
        state_ = State::closed;
        break;
      }
      headLen_ = 0;
      headNeed_ = 2;
    }
  }
  return state_;
}

}  // namespace quenzel::websocket
