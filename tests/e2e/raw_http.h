// A raw HTTP/1.x client for black-box tests: it writes the exact bytes it is given and reads
// answers byte for byte, every read bounded by a deadline so a silent server fails a test
// instead of hanging it. It keeps the wire bytes of each answer for exact comparisons and
// decodes chunked bodies; it does no redirects, no retries and no TLS.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

namespace quenzel::e2e {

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

class RawClient {
 public:
  // Connects to 127.0.0.1:`port`; check connected() afterwards.
  explicit RawClient(std::uint16_t port = 8080, Millis timeout = kIoTimeout);

  bool connected() const { return fd_.valid(); }
  // Writes all of `bytes`; false when the peer is gone or the write does not finish in time.
  bool send(std::string_view bytes, Millis timeout = kIoTimeout);
  // Reads one answer. `bodyless` marks an answer to HEAD. nullopt when the connection closes
  // or the deadline passes before the answer is complete (see lastEnd()).
  std::optional<RawResponse> readResponse(bool bodyless = false, Millis timeout = kIoTimeout);
  // Reads until the peer closes; nullopt when the deadline passes first. Buffered bytes count.
  std::optional<std::string> readUntilClose(Millis timeout = kIoTimeout);
  // True when the peer closes (end of stream or reset) within `timeout`; bytes are discarded.
  bool closesWithin(Millis timeout = kIoTimeout);
  // Bytes received but not yet consumed by readResponse.
  const std::string& buffered() const { return buf_; }

  enum class End { none, closed, timeout };
  // Why the last read stopped short, if it did.
  End lastEnd() const { return lastEnd_; }

 private:
  // Reads more bytes into buf_; returns false on close/timeout (recorded in lastEnd_).
  bool fill(Clock::time_point deadline);

  UniqueFd fd_;
  std::string buf_;
  End lastEnd_ = End::none;
};

// "GET <target> HTTP/1.1" with a Host header and `extra` header lines (each ending in CR LF).
std::string getRequest(std::string_view target, std::string_view extra = {});

// Sends `request` on a fresh connection and reads one answer.
std::optional<RawResponse> fetch(std::string_view request, bool bodyless = false);
// GET `target` on a fresh connection.
std::optional<RawResponse> get(std::string_view target, std::string_view extra = {});

// Percent-encodes every byte outside unreserved characters and "/" (for building targets).
std::string pathEscape(std::string_view s);
// Decodes %XX escapes; nullopt on a malformed escape.
std::optional<std::string> percentDecode(std::string_view s);
// The HTML escaping of page text: & < > " ' as &amp; &lt; &gt; &#34; &#39;.
std::string htmlEscape(std::string_view s);
// Undoes htmlEscape (and &quot;); unknown entities stay as they are.
std::string htmlUnescape(std::string_view s);

}  // namespace quenzel::e2e
