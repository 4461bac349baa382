// A WebSocket client of the tests' own over a raw blocking socket, with a time bound on every
// wait: it sends exactly the bytes it is given, reads HTTP answers and frames byte-exact, and
// masks what it sends as a browser does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace quenzel::testing {

struct Frame {
  int firstByte = 0;   // FIN, reserved bits and opcode
  std::string header;  // the header bytes as received
  std::string payload;
};

class WsClient {
 public:
  // Connects to 127.0.0.1:port; an invalid client (valid() false) on failure.
  explicit WsClient(std::uint16_t port);

  bool valid() const { return fd_.valid(); }
  bool send(std::string_view bytes);
  // Sends a masked frame with the given first byte.
  bool sendFrame(int firstByte, std::string_view payload);

  // Reads one HTTP answer: the head through its empty line and then Content-Length bytes of
  // body. Empty on timeout or end of stream.
  std::string readAnswer(int timeoutMs = 2000);
  // Reads one frame; nullopt on timeout or end of stream.
  std::optional<Frame> readFrame(int timeoutMs = 2000);
  // True when the server closes the stream within the time (pending data is discarded).
  bool waitClosed(int timeoutMs = 2000);

  // Sends the upgrade request for target and reads the answer.
  std::string upgrade(std::string_view target, std::string_view extraHeaders = "");

  static std::string upgradeRequest(std::string_view target, std::string_view extraHeaders = "");

  void close() { fd_.reset(); }

 private:
  // Makes sure buf_ holds n bytes; false on timeout or end of stream.
  bool fill(std::size_t n, int timeoutMs);

  UniqueFd fd_;
  std::string buf_;
  bool eof_ = false;
};

}  // namespace quenzel::testing
