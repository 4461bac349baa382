// The comma-separated lists of field values (RFC 9110 section 5.6.1): one walker for every list
// the server reads (Connection, Content-Length, Transfer-Encoding, Range, tokens of the WebSocket
// handshake).
#pragma once

#include <string_view>

#include "base/ascii.h"

namespace quenzel::http {

// Calls f on each element of a list value, spaces and tabs around it removed; empty elements
// (",," or a value of blanks) are passed as well, so each caller decides what they mean. Stops
// when f returns false; returns whether every call returned true.
template <class F>
bool forEachListElement(std::string_view list, F&& f) {
  while (true) {
    const std::size_t comma = list.find(',');
    if (!f(ascii::trimOws(list.substr(0, comma)))) {
      return false;
    }
    if (comma == std::string_view::npos) {
      return true;
    }
    list.remove_prefix(comma + 1);
  }
}

}  // namespace quenzel::http
