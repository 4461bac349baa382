// Line helpers shared by the block parser and the definition reader: where a line ends and the
// next begins, blank lines, the up to three spaces a block may be indented by, trimming.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "markdown/scan.h"

namespace quenzel::markdown {

// End of the line holding p: the next '\n' at or after p, or b.size().
inline std::size_t lineEnd(std::string_view b, std::size_t p) {
  return findLineEnd(b, p);
}

// Where the line after the one ending at e starts, or b.size().
inline std::size_t afterLine(std::string_view b, std::size_t e) {
  return e < b.size() ? e + 1 : b.size();
}

inline std::size_t nextLine(std::string_view b, std::size_t p) {
  return afterLine(b, lineEnd(b, p));
}

// True when the line from p holds only spaces and tabs.
inline bool isBlank(std::string_view b, std::size_t p) {
  for (; p < b.size() && b[p] != '\n'; ++p) {
    if (b[p] != ' ' && b[p] != '\t') {
      return false;
    }
  }
  return true;
}

inline std::size_t skipUpTo3Spaces(std::string_view b, std::size_t p) {
  std::size_t q = p;
  while (q - p < 3 && q < b.size() && b[q] == ' ') {
    ++q;
  }
  return q;
}

// s without leading spaces and tabs, and without trailing spaces, tabs and newlines.
inline std::string_view trimBlank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// True when part is a view into whole (an empty part always is).
inline bool liesIn(std::string_view part, std::string_view whole) {
  std::less<const char*> before;  // a total order, also for pointers into different buffers
  return part.empty() || (!before(part.data(), whole.data()) &&
                          !before(whole.data() + whole.size(), part.data() + part.size()));
}

// True when the character at pos is escaped: an odd run of backslashes stands right before it.
inline bool escapedAt(std::string_view t, std::size_t pos) {
  std::size_t k = 0;
  while (pos > k && t[pos - k - 1] == '\\') {
    ++k;
  }
  return k % 2 == 1;
}

// True when line holds c with no backslash escaping it.
inline bool hasUnescaped(std::string_view line, char c) {
  for (std::size_t p = 0; p < line.size(); ++p) {
    p += findByte(line.data() + p, line.size() - p, c);
    if (p == line.size()) {
      return false;
    }
    if (!escapedAt(line, p)) {
      return true;
    }
  }
  return false;
}

}  // namespace quenzel::markdown
