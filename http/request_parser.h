// Request-head parsing for HTTP/1.0 and 1.1, pure and incremental: finding the end of a head in
// the bytes of a connection (with its exact size limit), parsing the request line and header
// fields into a Request, and the body framing that keeps a kept-alive connection in step.
// No sockets here; the server feeds bytes in and acts on the outcomes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/message.h"

namespace quenzel::http {

// The largest request head accepted, request line through the empty line that ends it.
inline constexpr std::size_t kMaxHeadBytes = 1024 * 1024 + 4096;

enum class HeadStatus { needMore, complete, tooLarge };

struct HeadScan {
  HeadStatus status = HeadStatus::needMore;
  std::size_t skip = 0;    // leading empty lines before the request line: drop them
  std::size_t length = 0;  // when complete: the head's length after the skipped bytes
};

// Finds the end of one request head in a growing buffer. Lines end in LF or CRLF. Each byte is
// searched once: call scan() again with the same bytes plus more (minus `skip`) after needMore.
class HeadScanner {
 public:
  HeadScan scan(std::string_view data);
  void reset() { from_ = 0; }

 private:
  std::size_t from_ = 0;  // where the search for the next LF resumes, after the skipped bytes
};

enum class ParseStatus { ok, malformed, badEscape };

struct BodyFraming {
  bool chunked = false;
  std::uint64_t length = 0;  // Content-Length when not chunked (0 without a body)
};

// Parses a complete head (as found by HeadScanner, leading empty lines dropped) into req and
// framing; req's views then point into head. badEscape: the path holds a "%" not followed by two
// hexadecimal digits.
ParseStatus parseHead(std::string_view head, Request& req, BodyFraming& framing);

// HTTP/1.1 requests must name their host exactly once (RFC 9112 section 3.2); HTTP/1.0 ones may
// leave it out.
bool namesItsHost(const Request& req);

// Whether the connection stays open after answering req: HTTP/1.1 unless "Connection: close",
// HTTP/1.0 only with "Connection: keep-alive".
bool keepsAlive(const Request& req);

// Reads a request body and throws it away, in pieces as they arrive (chunk extensions and
// trailers included), so nothing of it is ever buffered.
class BodySkipper {
 public:
  explicit BodySkipper(const BodyFraming& framing);
  // Consumes body bytes from the front of data; returns how many belonged to the body.
  std::size_t feed(std::string_view data);
  bool done() const { return state_ == State::done; }
  bool failed() const { return state_ == State::failed; }

 private:
  enum class State {
    sizeLine,  // hex digits of a chunk size
    sizeExt,   // the rest of a chunk-size line (extensions)
    sizeLF,    // the LF after a CR on the size line
    data,      // chunk or Content-Length data
    dataCR,    // the line end after chunk data
    dataLF,
    trailer,      // start of a trailer line, or the final empty line
    trailerLine,  // inside a trailer field
    trailerLF,    // the LF of the final empty line
    done,
    failed,
  };
  State state_;
  bool chunked_;
  bool sawDigit_ = false;
  int digits_ = 0;
  std::uint64_t remaining_ = 0;
};

}  // namespace quenzel::http
