#include "base/log.h"

#include <unistd.h>

#include <cstdio>

#include "base/file.h"
#include "base/utf8.h"

namespace quenzel::log {

std::string formatLine(std::time_t when, std::string_view message) {
  // The stamp is made once per second and thread: the local-time conversion takes a lock that
  // every thread shares.
  thread_local std::time_t stampSecond = -1;
  thread_local char stamp[32];
  thread_local int n = 0;
  if (when != stampSecond) {
    std::tm tm{};
    localtime_r(&when, &tm);
    n = std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    stampSecond = when;
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(n) + message.size() + 1);
  out.append(stamp, static_cast<std::size_t>(n));
  out.append(message);
  if (message.empty() || message.back() != '\n') {
    out.push_back('\n');
  }
  return out;
}

std::string escapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;  // the first byte not yet copied
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    char32_t cp = 0;  // set for a C1 control: written as a character, not as bytes
    if (c >= 0x80) {
      len = decodeUtf8(text, i, cp);
      if (len == 0) {
        // A byte outside valid UTF-8 is kept, but for the two that terminals of 8-bit controls
        // take for CSI and OSC.
        len = 1;
        cp = 0;
        if (c != 0x9b && c != 0x9d) {
          ++i;
          continue;
        }
      } else if (cp > 0x9f) {
        i += len;
        continue;
      }
    } else if (c >= 0x20 && c != 0x7f) {
      ++i;
      continue;
    }
    // Safe runs are copied whole; only the control itself is rewritten.
    out.append(text.substr(start, i - start));
    out.push_back('\\');
    if (cp != 0) {
      out.append("u00");
      out.push_back(kHex[cp >> 4]);
      out.push_back(kHex[cp & 0xF]);
    } else if (c == '\t') {
      out.push_back('t');
    } else if (c == '\n') {
      out.push_back('n');
    } else if (c == '\r') {
      out.push_back('r');
    } else {
      out.push_back('x');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
    i += len;
    start = i;
  }
  out.append(text.substr(start));
  return out;
}

void line(std::string_view message) {
  // One write per line; a short write (rare on a pipe or terminal) continues from where it stopped.
  // A log that cannot be written has nowhere to report that.
  (void)writeAll(STDERR_FILENO, formatLine(std::time(nullptr), message));
}

}  // namespace quenzel::log
