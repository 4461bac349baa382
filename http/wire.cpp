// The response head writer.
#include "http/wire.h"

#include <charconv>

namespace quenzel::http {
namespace {

void appendNumber(std::string& out, std::uint64_t v) {
  // The largest 64-bit value has 20 digits, so 24 bytes suffice and the error code can be ignored.
  // to_chars writes no terminator; end marks where the digits stop.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

// Field text must not end the line early: a CR or LF from a handler becomes a space.
void appendFieldText(std::string& out, std::string_view s) {
  // Only the text appended here is scanned, so line ends already in out survive. Replacement is
  // one for one: "a\r\nb" becomes "a", two spaces, "b".
  std::size_t start = out.size();
  out.append(s);
  if (s.find_first_of("\r\n") != std::string_view::npos) {
    for (std::size_t i = start; i < out.size(); ++i) {
      if (out[i] == '\r' || out[i] == '\n') {
        out[i] = ' ';
      }
    }
  }
}

}  // namespace

bool statusHasBody(int status) {
  return status >= 200 && status != 204 && status != 304;
}

void writeResponseHead(std::string& out, const Response& r, std::string_view date,
                       ConnectionField connection) {
  out.append("HTTP/1.1 ");
  appendNumber(out, static_cast<std::uint64_t>(r.status));
  out.push_back(' ');
  out.append(reasonPhrase(r.status));
  out.append("\r\n");
  for (const Header& h : r.headers) {
    appendFieldText(out, h.name);
    out.append(": ");
    appendFieldText(out, h.value);
    out.append("\r\n");
  }
  out.append("Date: ").append(date).append("\r\n");
  // An empty body still gets "Content-Length: 0", which tells a client on a kept-open connection
  // that the response is complete.
  if (statusHasBody(r.status)) {
    out.append("Content-Length: ");
    appendNumber(out, r.bodySize());
    out.append("\r\n");
  }
  // With none, no field is written and HTTP/1.1's default applies: the connection persists.
  if (connection == ConnectionField::close) {
    out.append("Connection: close\r\n");
  } else if (connection == ConnectionField::keepAlive) {
    out.append("Connection: keep-alive\r\n");
  }
  out.append("\r\n");
}

}  // namespace quenzel::http
