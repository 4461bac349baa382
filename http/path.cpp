// Percent-decoding, path cleaning and URL-path escaping, table-driven.
#include "http/path.h"

#include <array>
#include <cstring>

#include "base/ascii.h"

namespace quenzel::http {
namespace {

// Bytes that stay as they are in an escaped path: RFC 3986 unreserved, sub-delims, ":", "@"
// and "/" (the segment separator).
constexpr std::array<bool, 256> kPathSafe = ascii::alnumAnd("-._~!$&'()*+,;=:@/");

}  // namespace

// Appends to out rather than replacing it. On failure, out keeps what was decoded up to the bad
// escape, so the caller must discard it. The input must not be a view of out, since reserve may
// move its buffer.
bool percentDecode(std::string_view in, std::string& out) {
  out.reserve(out.size() + in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    // Finds the next "%" so that the plain run before it is copied in one go.
    const void* hit = std::memchr(in.data() + i, '%', in.size() - i);
    std::size_t pct = hit ? static_cast<const char*>(hit) - in.data() : in.size();
    out.append(in.data() + i, pct - i);
    if (pct == in.size()) {
      break;
    }
    // Two characters must follow the "%": "%4" fails here, while "%41" passes.
    if (pct + 2 >= in.size()) {
      return false;
    }
    int hi = ascii::hexDigitValue(in[pct + 1]);
    int lo = ascii::hexDigitValue(in[pct + 2]);
    if (hi < 0 || lo < 0) {
      return false;
    }
    // "%2F" gives 2 * 16 + 15 = 47, a "/". Decoded bytes are not scanned again, so "%2541" becomes
    // "%41" and not "A".
    out.push_back(static_cast<char>(hi * 16 + lo));
    i = pct + 3;
  }
  return true;
}

bool isCleanPath(std::string_view path) {
  if (path.empty() || path[0] != '/') {
    return false;
  }
  std::size_t start = 1;
  // The bound includes the size itself, so the empty element after a final slash is visited too.
  // It is allowed as the last one: "/" and "/a/" are clean, "/a//b" is not.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    std::string_view elem = path.substr(start, end - start);
    bool last = slash == std::string_view::npos;
    if ((elem.empty() && !last) || elem == "." || elem == "..") {
      return false;
    }
    if (last) {
      break;
    }
    start = end + 1;
  }
  return true;
}

std::string cleanPath(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 1);
  out.push_back('/');
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t slash = path.find('/', start);
    std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    std::string_view elem = path.substr(start, end - start);
    if (elem == "..") {
      // Drop the last element; at the root ".." stays at the root.
      if (out.size() > 1) {
        // Inside the loop out has no trailing slash unless it is just "/", so cutting at the last
        // slash removes one element: "/a/b" becomes "/a", and "/a" becomes empty and is reset to
        // "/".
        out.resize(out.rfind('/', out.size() - 1));
        if (out.empty()) {
          out.push_back('/');
        }
      }
    } else if (!elem.empty() && elem != ".") {
      if (out.size() > 1) {
        out.push_back('/');
      }
      out.append(elem);
    }
    start = end + 1;
  }
  // A final slash is kept, but the root is not doubled: "/a/b/../" gives "/a/", while "/a/../"
  // gives "/".
  if (!path.empty() && path.back() == '/' && out.size() > 1) {
    out.push_back('/');
  }
  return out;
}

void writeEscapedPath(std::string& out, std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.reserve(out.size() + path.size());
  // The unsigned type keeps bytes from 128 up as valid table indexes; a signed char could be
  // negative.
  for (unsigned char c : path) {
    if (kPathSafe[c]) {
      out.push_back(static_cast<char>(c));
    } else {
      // "%" is not in the table, so it is escaped as "%25" and percentDecode restores the original
      // path. An already escaped path would be escaped twice.
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

}  // namespace quenzel::http
