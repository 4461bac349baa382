// The program's log on standard error: "YYYY/MM/DD HH:MM:SS message\n" in local time, each line
// written whole with one write(2) so lines from concurrent tasks never mix. Several operands are
// joined by single spaces; an Error operand shows as its text. No levels, no prefixes.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quenzel::log {

// Formats one line for the given time: the stamp, the message, and a newline unless the message
// already ends with one.
std::string formatLine(std::time_t when, std::string_view message);

// Writes one line stamped with the current local time.
void line(std::string_view message);

// text with its control characters written as escapes: the bytes below 0x20 and 0x7F as \t,
// \n, \r, otherwise \x and two lower-case hex digits (\x1b); the C1 controls U+0080 to U+009F
// as \u and four (\u009b); and the bytes 0x9B and 0x9D where they are not part of valid UTF-8
// (CSI and OSC to a terminal of 8-bit controls) as \x9b and \x9d. Every other byte is kept, so
// a name from a request can neither start a forged log line nor reach the terminal as a control
// sequence. Use it on every request-derived name that goes into a log line.
std::string escapeControls(std::string_view text);

namespace detail {
inline void append(std::string& out, std::string_view s) {
  out.append(s);
}
inline void append(std::string& out, const Error& e) {
  out.append(e.text());
}
}  // namespace detail

// Writes the operands joined by single spaces as one line.
template <class First, class... Rest>
void print(const First& first, const Rest&... rest) {
  std::string message;
  detail::append(message, first);
  ((message.push_back(' '), detail::append(message, rest)), ...);
  line(message);
}

}  // namespace quenzel::log
