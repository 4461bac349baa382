// The request-head scanner, the head parser (RFC 9112 request line and fields, strict about
// what could desynchronise a connection, lenient about bare LF line ends) and the body skipper.
#include "http/request_parser.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/ascii.h"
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

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// Calls f on each comma-separated element of a list value, trimmed; stops when f returns false.
template <class F>
bool forEachListItem(std::string_view value, F&& f) {
  while (true) {
    std::size_t comma = value.find(',');
    if (!f(trimSpaces(value.substr(0, comma)))) {
      return false;
    }
    if (comma == std::string_view::npos) {
      return true;
    }
    value.remove_prefix(comma + 1);
  }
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

  // Origin form "/path?query", or absolute form "http://host/path?query" (its path is used).
  std::string_view pathAndQuery = target;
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
    pathAndQuery =
        pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
  }
  std::size_t q = pathAndQuery.find('?');
  std::string_view rawPath = pathAndQuery.substr(0, q);
  req.method.assign(method);
  req.target.assign(target);
  req.rawPath.assign(rawPath.empty() ? std::string_view("/") : rawPath);
  req.hasQuery = q != std::string_view::npos;
  req.rawQuery.assign(req.hasQuery ? pathAndQuery.substr(q + 1) : std::string_view());
  return true;
}

// Works out the body framing from Content-Length and Transfer-Encoding; false when they are
// invalid, conflicting or unusable.
bool parseFraming(const Request& req, BodyFraming& framing) {
  bool haveLength = false;
  bool haveCoding = false;
  bool chunked = false;
  std::uint64_t length = 0;
  for (const Header& h : req.headers) {
    if (equalsIgnoreCase(h.name, "Content-Length")) {
      bool ok = forEachListItem(h.value, [&](std::string_view item) {
        if (item.empty() || item.size() > 18) {
          return false;
        }
        std::uint64_t n = 0;
        for (char c : item) {
          if (c < '0' || c > '9') {
            return false;
          }
          n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (haveLength && n != length) {
          return false;
        }
        haveLength = true;
        length = n;
        return true;
      });
      if (!ok) {
        return false;
      }
    } else if (equalsIgnoreCase(h.name, "Transfer-Encoding")) {
      bool ok = forEachListItem(h.value, [&](std::string_view item) {
        // Only one coding is understood, and it must appear once.
        if (!equalsIgnoreCase(item, "chunked") || chunked) {
          return false;
        }
        chunked = true;
        return true;
      });
      haveCoding = true;
      if (!ok) {
        return false;
      }
    }
  }
  if (haveCoding && (haveLength || req.versionMinor == 0)) {
    return false;  // ambiguous framing: refuse rather than guess
  }
  framing.chunked = chunked;
  framing.length = chunked ? 0 : length;
  return true;
}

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
  req.headers.clear();
  // One allocation for the field list, sized by the lines left (an upper bound).
  req.headers.reserve(static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n')));
  while (true) {
    if (!nextLine(head, line)) {
      return ParseStatus::malformed;
    }
    if (line.empty()) {
      break;
    }
    // The name runs up to the colon: whitespace there, or a line starting with whitespace
    // (obs-fold), is not a field.
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
      return ParseStatus::malformed;
    }
    std::string_view value = trimSpaces(line.substr(colon + 1));
    for (unsigned char c : value) {
      if (!isValueByte(c)) {
        return ParseStatus::malformed;
      }
    }
    req.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  if (!parseFraming(req, framing)) {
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
  for (const Header& h : req.headers) {
    hosts += equalsIgnoreCase(h.name, "Host") ? 1 : 0;
  }
  return hosts == 1;
}

bool keepsAlive(const Request& req) {
  bool close = false;
  bool keepAlive = false;
  for (const Header& h : req.headers) {
    if (equalsIgnoreCase(h.name, "Connection")) {
      (void)forEachListItem(h.value, [&](std::string_view item) {
        close = close || equalsIgnoreCase(item, "close");
        keepAlive = keepAlive || equalsIgnoreCase(item, "keep-alive");
        return true;
      });
    }
  }
  if (close) {
    return false;
  }
  return req.versionMinor >= 1 || keepAlive;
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
