#include "base/log.h"

#include <unistd.h>

#include <cstdio>

#include "base/file.h"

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
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != 0x7F) {
      continue;
    }
    // Safe runs are copied whole; only the control byte itself is rewritten.
    out.append(text.substr(start, i - start));
    start = i + 1;
    out.push_back('\\');
    switch (c) {
      case '\t':
        out.push_back('t');
        break;
      case '\n':
        out.push_back('n');
        break;
      case '\r':
        out.push_back('r');
        break;
      default:
        out.push_back('x');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
        break;
    }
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
