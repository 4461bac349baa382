// ASCII helpers shared by the parsers: digits and letters, lower case, optional whitespace of
// header values (spaces and tabs), case-insensitive comparison, hexadecimal digits and 256-entry
// byte classes built at compile time. Bytes of 0x80 and above are never digits, letters or
// whitespace.
#pragma once

#include <array>
#include <string_view>

namespace quenzel::ascii {

constexpr bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

constexpr bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// True when every byte of s is a digit; true for an empty s.
constexpr bool isDigits(std::string_view s) {
  for (char c : s) {
    if (!isDigit(c)) {
      return false;
    }
  }
  return true;
}

// The letter in lower case; every other byte as it is.
constexpr char toLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

constexpr bool isOws(char c) {
  return c == ' ' || c == '\t';
}

// s without leading and trailing spaces and tabs.
constexpr std::string_view trimOws(std::string_view s) {
  while (!s.empty() && isOws(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && isOws(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// ASCII letters compared without regard to case, every other byte exactly.
constexpr bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (toLower(a[i]) != toLower(b[i])) {
      return false;
    }
  }
  return true;
}

// The value of a hexadecimal digit (either case); -1 for any other byte.
constexpr int hexDigitValue(char c) {
  if (isDigit(c)) {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

constexpr bool isHexDigit(char c) {
  return hexDigitValue(c) >= 0;
}

// A byte class holding the ASCII letters and digits and the characters of extra.
constexpr std::array<bool, 256> alnumAnd(std::string_view extra) {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) {
    t[c] = true;
    t[c - 'a' + 'A'] = true;
  }
  for (int c = '0'; c <= '9'; ++c) {
    t[c] = true;
  }
  for (char c : extra) {
    t[static_cast<unsigned char>(c)] = true;
  }
  return t;
}

}  // namespace quenzel::ascii
