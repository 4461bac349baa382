// The request-head scanner, the head parser (RFC 9112 request line and fields, strict about
// what could desynchronise a connection, lenient about bare LF line ends) and the body skipper.
#include "http/request_parser.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/ascii.h"
#include "http/list.h"
#include "http/path.h"

namespace quenzel::http {
namespace {

// RFC 9110 tchar: the characters of a method or a header name.
constexpr std::array<bool, 256> kToken = ascii::alnumAnd("!#$%&'*+-.^_`|~");

// Bytes allowed in a request target: visible ASCII and any byte above 0x7F.
bool isTargetByte(unsigned char c) {
  return c > 0x20 && c != 0x7F;
}

// Bytes allowed in a field value: HTAB, SP, visible ASCII, obs-text.
bool isValueByte(unsigned char c) {
  return c == '\t' || (c >= 0x20 && c != 0x7F);
}

bool isToken(std::string_view s) {
  if (s.empty()) {
    return false;
  }
  for (unsigned char c : s) {
    if (!kToken[c]) {
      return false;
    }
  }
  return true;
}

// Takes the next line of head (without its LF and an optional CR before it). Returns false on a
// CR anywhere else in the line.
bool nextLine(std::string_view& head, std::string_view& line) {
  std::size_t lf = head.find('\n');
  line = head.substr(0, lf);
  head.remove_prefix(lf == std::string_view::npos ? head.size() : lf + 1);
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  return line.find('\r') == std::string_view::npos;
}

bool startsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

bool parseRequestLine(std::string_view line, Request& req) {
  std::size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) {
    return false;
  }
  std::string_view method = line.substr(0, sp1);
  std::size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) {
    return false;
  }
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!isToken(method) || target.empty()) {
    return false;
  }
  for (unsigned char c : target) {
    if (!isTargetByte(c)) {
      return false;
    }
  }
  if (version == "HTTP/1.1") {
    req.versionMinor = 1;
  } else if (version == "HTTP/1.0") {
    req.versionMinor = 0;
  } else {
    return false;
  }

  // Origin form "/path?query", or absolute form "http://host/path?query": its path is used and
  // its authority kept, which names the request's host in place of the Host field.
  std::string_view pathAndQuery = target;
  std::string_view authority;
  if (target[0] != '/') {
    std::size_t schemeLen = startsWithIgnoreCase(target, "http://")    ? 7
                            : startsWithIgnoreCase(target, "https://") ? 8
                                                                       : 0;
    if (schemeLen == 0) {
      return false;
    }
    std::string_view rest = target.substr(schemeLen);
    std::size_t pathStart = rest.find_first_of("/?");
    if (pathStart == 0) {
      return false;  // no authority
    }
    authority = rest.substr(0, pathStart);
    pathAndQuery =
        pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
  }
  std::size_t q = pathAndQuery.find('?');
  std::string_view rawPath = pathAndQuery.substr(0, q);
  req.method = method;
  req.target = target;
  req.authority = authority;
  req.rawPath = rawPath.empty() ? std::string_view("/") : rawPath;
  req.hasQuery = q != std::string_view::npos;
  req.rawQuery = req.hasQuery ? pathAndQuery.substr(q + 1) : std::string_view();
  return true;
}

// Works out the body framing from Content-Length and Transfer-Encoding, one field at a time as
// the parser meets them; fails on values that are invalid, conflicting or unusable.
class FramingReader {
 public:
  bool take(const Field& f) {
    if (equalsIgnoreCase(f.name, "Content-Length")) {
      return forEachListElement(f.value,
                                [this](std::string_view element) { return takeLength(element); });
    }
    if (equalsIgnoreCase(f.name, "Transfer-Encoding")) {
      haveCoding_ = true;
      return forEachListElement(f.value, [this](std::string_view element) {
        // Only one coding is understood, and it must appear once.
        if (!equalsIgnoreCase(element, "chunked") || chunked_) {
          return false;
        }
        chunked_ = true;
        return true;
      });
    }
    return true;
  }

  bool finish(int versionMinor, BodyFraming& framing) const {
    if (haveCoding_ && (haveLength_ || versionMinor == 0)) {
      return false;  // ambiguous framing: refuse rather than guess
    }
    framing.chunked = chunked_;
    framing.length = chunked_ ? 0 : length_;
    return true;
  }

 private:
  bool takeLength(std::string_view element) {
    if (element.empty() || element.size() > 18) {
      return false;
    }
    std::uint64_t n = 0;
    for (char c : element) {
      if (c < '0' || c > '9') {
        return false;
      }
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (haveLength_ && n != length_) {
      return false;
    }
    haveLength_ = true;
    length_ = n;
    return true;
  }

  bool haveLength_ = false;
  bool haveCoding_ = false;
  bool chunked_ = false;
  std::uint64_t length_ = 0;
};

}  // namespace

HeadScan HeadScanner::scan(std::string_view data) {
  HeadScan result;
  // Empty lines before the request line are ignored (RFC 9112 section 2.2).
  if (from_ == 0) {
    std::size_t skip = 0;
    while (skip < data.size()) {
      if (data[skip] == '\n') {
        skip += 1;
      } else if (data[skip] == '\r' && skip + 1 < data.size() && data[skip + 1] == '\n') {
        skip += 2;
      } else {
        break;
      }
    }
    result.skip = skip;
    data.remove_prefix(skip);
    if (data.empty() || data == "\r") {
      return result;  // perhaps more empty lines: decide when the next bytes arrive
    }
  }
  // An empty line ends the head: LF followed by LF or by CRLF.
  std::size_t pos = from_;
  while (pos < data.size()) {
    const void* hit = std::memchr(data.data() + pos, '\n', data.size() - pos);
    if (!hit) {
      pos = data.size();
      break;
    }
    std::size_t lf = static_cast<const char*>(hit) - data.data();
    std::size_t end = 0;
    if (lf + 1 < data.size() && data[lf + 1] == '\n') {
      end = lf + 2;
    } else if (lf + 2 < data.size() && data[lf + 1] == '\r' && data[lf + 2] == '\n') {
      end = lf + 3;
    } else if (lf + 1 >= data.size() || (data[lf + 1] == '\r' && lf + 2 >= data.size())) {
      pos = lf;  // undecided until more bytes arrive
      break;
    } else {
      pos = lf + 1;
      continue;
    }
    result.status = end <= kMaxHeadBytes ? HeadStatus::complete : HeadStatus::tooLarge;
    result.length = end;
    from_ = 0;
    return result;
  }
  from_ = pos;
  // Without its end among the first kMaxHeadBytes bytes the head is longer than that.
  if (data.size() >= kMaxHeadBytes) {
    result.status = HeadStatus::tooLarge;
    from_ = 0;
  }
  return result;
}

ParseStatus parseHead(std::string_view head, Request& req, BodyFraming& framing) {
  std::string_view line;
  if (!nextLine(head, line) || !parseRequestLine(line, req)) {
    return ParseStatus::malformed;
  }
  // Every field line is checked here once; the request then reads them in place.
  const char* const fieldsBegin = head.data();
  FramingReader framingReader;
  while (true) {
    const char* const lineBegin = head.data();
    if (!nextLine(head, line)) {
      return ParseStatus::malformed;
    }
    if (line.empty()) {
      req.fields = FieldLines(std::string_view(fieldsBegin, lineBegin - fieldsBegin));
      break;
    }
    // The name runs up to the colon: whitespace there, or a line starting with whitespace
    // (obs-fold), is not a field.
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
      return ParseStatus::malformed;
    }
    std::string_view value = ascii::trimOws(line.substr(colon + 1));
    for (unsigned char c : value) {
      if (!isValueByte(c)) {
        return ParseStatus::malformed;
      }
    }
    if (!framingReader.take(Field{line.substr(0, colon), value})) {
      return ParseStatus::malformed;
    }
  }
  if (!framingReader.finish(req.versionMinor, framing)) {
    return ParseStatus::malformed;
  }
  req.path.clear();
  if (!percentDecode(req.rawPath, req.path)) {
    return ParseStatus::badEscape;
  }
  return ParseStatus::ok;
}

bool namesItsHost(const Request& req) {
  if (req.versionMinor == 0) {
    return true;
  }
  int hosts = 0;
  for (const Field& f : req.fields) {
    hosts += equalsIgnoreCase(f.name, "Host") ? 1 : 0;
  }
  return hosts == 1;
}

bool keepsAlive(const Request& req) {
  if (req.hasToken("Connection", "close")) {
    return false;
  }
  return req.versionMinor >= 1 || req.hasToken("Connection", "keep-alive");
}

BodySkipper::BodySkipper(const BodyFraming& framing)
    : state_(framing.chunked       ? State::sizeLine
             : framing.length == 0 ? State::done
                                   : State::data),
      chunked_(framing.chunked),
      remaining_(framing.chunked ? 0 : framing.length) {}

std::size_t BodySkipper::feed(std::string_view data) {
  std::size_t i = 0;
  while (i < data.size() && state_ != State::done && state_ != State::failed) {
    if (state_ == State::data) {
      std::uint64_t take = std::min<std::uint64_t>(remaining_, data.size() - i);
      i += take;
      remaining_ -= take;
      if (remaining_ == 0) {
        state_ = chunked_ ? State::dataCR : State::done;
      }
      continue;
    }
    char c = data[i++];
    switch (state_) {
      case State::sizeLine: {
        int v = ascii::hexDigitValue(c);
        if (v >= 0) {
          if (++digits_ > 15) {
            state_ = State::failed;  // a chunk size this large cannot be meant
            break;
          }
          sawDigit_ = true;
          remaining_ = remaining_ * 16 + static_cast<std::uint64_t>(v);
        } else if (sawDigit_ && (c == ';' || c == ' ' || c == '\t')) {
          state_ = State::sizeExt;
        } else if (sawDigit_ && c == '\r') {
          state_ = State::sizeLF;
        } else if (sawDigit_ && c == '\n') {
          state_ = remaining_ ? State::data : State::trailer;
        } else {
          state_ = State::failed;  // no digit before the line's end, or a stray byte
        }
        break;
      }
      case State::sizeExt:
        if (c == '\n') {
          state_ = remaining_ ? State::data : State::trailer;
        }
        break;
      case State::sizeLF:
        state_ = c != '\n' ? State::failed : remaining_ ? State::data : State::trailer;
        break;
      case State::dataCR:
        if (c == '\r') {
          state_ = State::dataLF;
        } else if (c == '\n') {
          state_ = State::sizeLine;
        } else {
          state_ = State::failed;
        }
        sawDigit_ = false;
        digits_ = 0;
        break;
      case State::dataLF:
        state_ = c == '\n' ? State::sizeLine : State::failed;
        break;
      case State::trailer:
        state_ = c == '\n' ? State::done : c == '\r' ? State::trailerLF : State::trailerLine;
        break;
      case State::trailerLine:
        if (c == '\n') {
          state_ = State::trailer;
        }
        break;
      case State::trailerLF:
        state_ = c == '\n' ? State::done : State::failed;
        break;
      case State::data:
      case State::done:
      case State::failed:
        break;
    }
  }
  return i;
}

}  // namespace quenzel::http
