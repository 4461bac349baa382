// The tests' WebSocket client over POSIX sockets.
#include "ws_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>

namespace quenzel::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative: poll takes a negative timeout as "wait forever", so a deadline already passed
// has to become 0.
int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

// fd_ takes the socket only once connect has succeeded, so both early returns leave the client
// invalid.
WsClient::WsClient(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    return;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return;
  }
  int one = 1;
  (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fd_ = std::move(fd);
}

// The kernel may accept only part of the bytes, so the loop drops what went out and sends the
// rest. MSG_NOSIGNAL makes a write to a closed peer return false instead of raising SIGPIPE.
bool WsClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool WsClient::sendFrame(int firstByte, std::string_view payload) {
  std::string f;
  f.push_back(static_cast<char>(firstByte));
  const std::uint64_t n = payload.size();
  // The shortest length form that fits, with the mask bit set: 300 bytes give 0x80 | 126, then
  // 0x01 and 0x2C.
  if (n < 126) {
    f.push_back(static_cast<char>(0x80 | n));
  } else if (n < 65536) {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xff));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    for (int s = 56; s >= 0; s -= 8) {
      f.push_back(static_cast<char>((n >> s) & 0xff));
    }
  }
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  f.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  }
  return send(f);
}

// One deadline covers all the reads. recv may bring more than n bytes; the surplus stays in buf_
// for the next reader, and bytes already held satisfy a call even after end of stream.
bool WsClient::fill(std::size_t n, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char chunk[65536];
  while (buf_.size() < n) {
    if (eof_ || !fd_) {
      return false;
    }
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, remainingMs(deadline)) <= 0) {
      return false;
    }
    const ssize_t got = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    // An orderly close and a receive error both set eof_, so later calls stop before touching the
    // socket.
    if (got <= 0) {
      eof_ = true;
      return false;
    }
    buf_.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

std::string WsClient::readAnswer(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t end;
  while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
    // Asking for one byte more than is held forces a fresh read each round.
    if (!fill(buf_.size() + 1, remainingMs(deadline))) {
      return {};
    }
  }
  std::size_t total = end + 4;
  const std::string head = buf_.substr(0, total);
  // Content-Length, case-insensitively.
  for (std::size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos;) {
    // The first hit ends the status line, so at now stands at the start of a header line.
    at += 2;
    static constexpr std::string_view kName = "content-length:";
    // With fewer bytes left than the name, no later line can match, and head[at + i] stays in
    // bounds.
    if (head.size() - at < kName.size()) {
      break;
    }
    bool match = true;
    for (std::size_t i = 0; i < kName.size(); ++i) {
      match = match && std::tolower(static_cast<unsigned char>(head[at + i])) == kName[i];
    }
    if (match) {
      total += std::strtoull(head.c_str() + at + kName.size(), nullptr, 10);
      break;
    }
  }
  if (!fill(total, remainingMs(deadline))) {
    return {};
  }
  std::string answer = buf_.substr(0, total);
  // Bytes past the answer stay, such as a frame that arrived together with the upgrade answer.
  buf_.erase(0, total);
  return answer;
}

std::optional<Frame> WsClient::readFrame(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  if (!fill(2, timeoutMs)) {
    return std::nullopt;
  }
  const auto b1 = static_cast<unsigned char>(buf_[1]);
  // Two fixed bytes, the extended length, then the mask key: a second byte of 0xFE gives 2 + 2 + 4
  // = 8.
  std::size_t headLen = 2 +
                        ((b1 & 0x7f) == 126   ? 2
                         : (b1 & 0x7f) == 127 ? 8
                                              : 0) +
                        ((b1 & 0x80) ? 4 : 0);
  if (!fill(headLen, remainingMs(deadline))) {
    return std::nullopt;
  }
  std::uint64_t len = b1 & 0x7f;
  if (len >= 126) {
    const std::size_t bytes = len == 126 ? 2 : 8;
    len = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      len = (len << 8) | static_cast<unsigned char>(buf_[2 + i]);
    }
  }
  if (!fill(headLen + len, remainingMs(deadline))) {
    return std::nullopt;
  }
  Frame f;
  f.firstByte = static_cast<unsigned char>(buf_[0]);
  f.header = buf_.substr(0, headLen);
  // A masked payload is returned as received, without unmasking.
  f.payload = buf_.substr(headLen, len);
  buf_.erase(0, headLen + len);
  return f;
}

bool WsClient::waitClosed(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!eof_) {
    buf_.clear();
    // Data that arrives is cleared on the next round. A failed fill without eof_ means the time
    // ran out or there is no socket.
    if (!fill(1, remainingMs(deadline)) && !eof_) {
      return false;
    }
  }
  return true;
}

// Each extra header must bring its own CRLF, because the empty line that ends the head follows
// directly.
std::string WsClient::upgradeRequest(std::string_view target, std::string_view extraHeaders) {
  std::string r = "GET ";
  r.append(target);
  r.append(
      " HTTP/1.1\r\n"
      "Host: 127.0.0.1:8080\r\n"
      "Connection: Upgrade\r\n"
      "Upgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n");
  r.append(extraHeaders);
  r.append("\r\n");
  return r;
}

std::string WsClient::upgrade(std::string_view target, std::string_view extraHeaders) {
  if (!send(upgradeRequest(target, extraHeaders))) {
    return {};
  }
  return readAnswer();
}

}  // namespace quenzel::testing
