// The opening handshake. Token tests look at every line of a repeated header, as the token rule
// requires (Request::hasToken).
#include "websocket/handshake.h"

#include <openssl/evp.h>

#include "base/ascii.h"

namespace quenzel::websocket {
namespace {

// A refusal: the plain-text answer with the protocol version this server speaks in front.
http::Response refusal(int status, std::string_view text) {
  http::Response res = http::plainError(status, text);
  // Goes in front of whatever headers plainError has already set, so the version line comes first
  // in every refusal.
  res.headers.insert(res.headers.begin(), http::Header{"Sec-Websocket-Version", "13"});
  return res;
}

using ascii::isAlpha;
using ascii::isDigit;

// Characters a URL may hold anywhere (the generic syntax's reserved and unreserved sets, "%"
// and bytes of encoded non-ASCII text); controls, spaces and the excluded punctuation fail.
bool isUrlChar(unsigned char c) {
  if (c >= 0x80) {
    return true;
  }
  if (c <= 0x20 || c == 0x7f) {
    return false;
  }
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return false;
    default:
      return true;
  }
}

// Characters a registered name or IP literal may hold (unreserved, sub-delims, "%", "[", "]",
// ":" for IPv6, and non-ASCII bytes).
bool isHostChar(unsigned char c) {
  // The order matters for the casts: a byte of 0x80 or more is accepted first, so only ASCII
  // values are turned into char.
  if (c >= 0x80 || isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c))) {
    return true;
  }
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case '%':
    case '[':
    case ']':
    case ':':
      return true;
    default:
      return false;
  }
}

}  // namespace

// The result is a view into origin, so the caller's text must outlive it. An empty view differs
// from nullopt: the value parsed but named no host.
std::optional<std::string_view> originHost(std::string_view origin) {
  for (std::size_t i = 0; i < origin.size(); ++i) {
    const auto c = static_cast<unsigned char>(origin[i]);
    if (!isUrlChar(c)) {
      return std::nullopt;
    }
    // The length test comes first so that both digit reads stay in bounds. A trailing "%4" has i +
    // 2 equal to the size and is refused.
    if (c == '%' && (i + 2 >= origin.size() || !ascii::isHexDigit(origin[i + 1]) ||
                     !ascii::isHexDigit(origin[i + 2]))) {
      return std::nullopt;
    }
  }
  // An optional scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  if (origin == "null") {
    // Without this case "null" would pass as a relative path and give an empty host instead of
    // nullopt.
    return std::nullopt;
  }
  std::string_view rest = origin;
  if (!rest.empty() && isAlpha(rest[0])) {
    std::size_t i = 1;
    while (i < rest.size() && (isAlpha(rest[i]) || isDigit(rest[i]) || rest[i] == '+' ||
                               rest[i] == '-' || rest[i] == '.')) {
      ++i;
    }
    // If the scan stops at anything but ":", rest stays untouched and the text counts as having no
    // scheme.
    if (i < rest.size() && rest[i] == ':') {
      rest.remove_prefix(i + 1);
    }
  }
  if (rest.substr(0, 2) != "//") {
    // No authority. A colon before the first "/" would make a relative path ambiguous.
    const std::size_t colon = rest.find(':');
    // Equal data pointers mean no scheme was removed. A missing "/" yields npos, the largest
    // value, so then any colon fails: "1a:b" is refused, while "a/b:c" gets through with an empty
    // host.
    if (rest.data() == origin.data() && colon != std::string_view::npos && colon < rest.find('/')) {
      return std::nullopt;
    }
    return std::string_view{};
  }
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // User information ends at the last "@", so "a@b@c" leaves "c".
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  // Split the port off: after "]" for an IPv6 literal, else after the last ":".
  std::size_t portColon = std::string_view::npos;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    if (close + 1 < authority.size()) {
      // Only a port may follow the bracket: in "[::1]:80" close is 4 and portColon becomes 5.
      if (authority[close + 1] != ':') {
        return std::nullopt;
      }
      portColon = close + 1;
    }
  } else {
    portColon = authority.rfind(':');
    const std::string_view name = authority.substr(0, portColon);
    // A colon still left before the last one means an IPv6 address without brackets, such as
    // "::1", which is refused.
    if (name.find_first_of("[]:") != std::string_view::npos) {
      return std::nullopt;
    }
  }
  if (portColon != std::string_view::npos) {
    // Digits are checked but not converted, so an empty port as in "host:" passes and no range
    // applies.
    for (char c : authority.substr(portColon + 1)) {
      if (!isDigit(c)) {
        return std::nullopt;
      }
    }
  }
  for (char c : authority) {
    if (!isHostChar(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
  }
  return authority;
}

bool isSameOrigin(const http::Request& r) {
  const std::optional<std::string_view> origin = r.findHeader("Origin");
  if (!origin) {
    return true;
  }
  const std::optional<std::string_view> host = originHost(*origin);
  if (!host) {
    return false;
  }
  return ascii::equalsIgnoreCase(*host, r.header("Host"));
}

std::optional<http::Response> checkHandshake(const http::Request& r) {
  if (!r.hasToken("Connection", "upgrade")) {
    return refusal(400, "Bad Request");
  }
  if (!r.hasToken("Upgrade", "websocket")) {
    return refusal(400, "Bad Request");
  }
  if (r.method != "GET") {
    return refusal(405, "Method Not Allowed");
  }
  if (!r.hasToken("Sec-Websocket-Version", "13")) {
    return refusal(400, "Bad Request");
  }
  if (!isSameOrigin(r)) {
    return refusal(403, "Forbidden");
  }
  if (handshakeKey(r).empty()) {
    return refusal(400, "Bad Request");
  }
  return std::nullopt;
}

std::string_view handshakeKey(const http::Request& r) {
  return r.header("Sec-Websocket-Key");
}

std::string acceptValue(std::string_view key) {
  static constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::string input;
  input.reserve(key.size() + kGuid.size());
  input.append(key);
  input.append(kGuid);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLen = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &digestLen, EVP_sha1(), nullptr) != 1) {
    return {};
  }
  // Base64 writes 4 characters for each 3 bytes or part of them, and EVP_EncodeBlock adds a
  // terminating NUL, hence the + 1. The 20 bytes of SHA-1 become 28 characters; n leaves out the
  // NUL.
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(digestLen));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
}

// Expects the key as handshakeKey returns it, already trimmed, because acceptValue hashes every
// byte it is given.
std::string switchingProtocols(std::string_view key) {
  std::string out =
      "HTTP/1.1 101 Switching Protocols\r\n"
      "Upgrade: websocket\r\n"
      "Connection: Upgrade\r\n"
      "Sec-WebSocket-Accept: ";
  out.append(acceptValue(key));
  out.append("\r\n\r\n");
  return out;
}

}  // namespace quenzel::websocket
