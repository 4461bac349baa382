// The tests' raw client over a loopback socket, for HTTP/1.x and the WebSocket after an upgrade.
// It writes exactly the bytes it is given and reads answers and frames byte for byte, every wait
// bounded by a deadline so that a silent server fails a test instead of hanging it. It keeps the
// wire bytes of each answer for exact comparisons, decodes chunked bodies and masks the frames
// it sends as a browser does; it does no redirects, no retries and no TLS.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

namespace quenzel::support {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// Long enough for a sanitizer build on a loaded machine, short enough to fail a hang quickly.
inline constexpr Millis kIoTimeout{5000};

struct Header {
  std::string name;
  std::string value;
};

struct RawResponse {
  std::string raw;         // every byte of this answer as received
  std::string statusLine;  // without CR LF
  std::string version;     // "HTTP/1.1"
  int status = 0;
  std::vector<Header> headers;  // in wire order
  std::string body;             // de-chunked when chunked
  bool chunked = false;

  // The first value of the header `name` (ASCII case-insensitive), if present.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t headerCount(std::string_view name) const;
  // Header names in wire order, as sent.
  std::vector<std::string> headerNames() const;
};

// One WebSocket frame as received.
struct Frame {
  int firstByte = 0;   // FIN, reserved bits and opcode
  std::string header;  // the header bytes as received
  std::string payload;
};

class RawClient {
 public:
  // Connects to 127.0.0.1:`port`; check connected() afterwards. A receive buffer size other than
  // 0 is set before connecting: a small one keeps what the client does not read on the server's
  // side.
  explicit RawClient(std::uint16_t port = 8080, int receiveBuffer = 0,
                     Millis connectTimeout = kIoTimeout);

  bool connected() const { return fd_.valid(); }
  // Writes all of `bytes`; false when the peer is gone or the write does not finish in time.
  bool send(std::string_view bytes, Millis timeout = kIoTimeout);

  // Reads one answer. `bodyless` marks an answer to HEAD. nullopt when the connection closes
  // or the deadline passes before the answer is complete (see lastEnd()).
  std::optional<RawResponse> readResponse(bool bodyless = false, Millis timeout = kIoTimeout);
  // The wire bytes of one answer, as readResponse reads it; "" when none came whole in time.
  std::string readAnswer(bool bodyless = false, Millis timeout = kIoTimeout);
  // Reads until the peer closes; nullopt when the deadline passes first. Buffered bytes count.
  std::optional<std::string> readUntilClose(Millis timeout = kIoTimeout);
  // Every byte until the peer closes or resets the stream or the deadline passes, buffered
  // bytes included; closedByServer() and resetByServer() tell which end it was.
  std::string readToClose(Millis timeout = kIoTimeout);
  // Every byte until the peer closes or resets the stream or the deadline passes, taken as a
  // slow reader takes it: about `chunk` bytes, then a pause, and again.
  std::string readPaced(std::size_t chunk, Millis pause, Millis timeout = kIoTimeout);
  // True when the peer closes (end of stream or reset) within `timeout`; bytes are discarded.
  bool closesWithin(Millis timeout = kIoTimeout);
  // Whether the peer has already ended the connection (an end of stream or a reset has arrived),
  // seen without reading or waiting: what it sent and this client left unread stays unread.
  bool endedByPeer() const;
  // Bytes received but not yet consumed.
  const std::string& buffered() const { return buf_; }

  enum class End { none, closed, timeout };
  // Why the last read stopped short, if it did; a reset counts as closed.
  End lastEnd() const { return lastEnd_; }
  // The stream ended in order (end of stream).
  bool closedByServer() const { return endOfStream_; }
  // The peer reset the connection rather than closing it in order.
  bool resetByServer() const { return reset_; }

  // The upgrade request for `target` with the sample key of RFC 6455 and `extraHeaders` (each
  // line ending in CR LF).
  static std::string upgradeRequest(std::string_view target, std::string_view extraHeaders = "");
  // Sends the upgrade request and reads the answer; "" when none came.
  std::string upgrade(std::string_view target, std::string_view extraHeaders = "");
  // Sends one masked frame with the given first byte.
  bool sendFrame(int firstByte, std::string_view payload);
  // Reads one frame; nullopt on the deadline or the end of the stream.
  std::optional<Frame> readFrame(Millis timeout = kIoTimeout);

  void close() { fd_.reset(); }

 private:
  // Reads more bytes into buf_; false on close or the deadline (recorded in lastEnd_).
  bool fill(Clock::time_point deadline);
  // Makes sure buf_ holds n bytes; false on close or the deadline.
  bool fillTo(std::size_t n, Clock::time_point deadline);

  UniqueFd fd_;
  std::string buf_;
  End lastEnd_ = End::none;
  bool endOfStream_ = false;
  bool reset_ = false;
};

// "GET <target> HTTP/1.1" with a Host header and `extra` header lines (each ending in CR LF).
std::string getRequest(std::string_view target, std::string_view extra = {});

// Sends `request` to port 8080 on a fresh connection and reads one answer.
std::optional<RawResponse> fetch(std::string_view request, bool bodyless = false);
// GET `target` from port 8080 on a fresh connection.
std::optional<RawResponse> get(std::string_view target, std::string_view extra = {});

// The wire bytes with every Date value replaced by "D": the rest compares exactly.
std::string withoutDate(std::string raw);

// Percent-encodes every byte outside unreserved characters and "/" (for building targets).
std::string pathEscape(std::string_view s);
// Decodes %XX escapes; nullopt on a malformed escape.
std::optional<std::string> percentDecode(std::string_view s);
// The HTML escaping of page text: & < > " ' as &amp; &lt; &gt; &#34; &#39;.
std::string htmlEscape(std::string_view s);
// Undoes htmlEscape (and &quot;); unknown entities stay as they are.
std::string htmlUnescape(std::string_view s);

}  // namespace quenzel::support
