// ASCII helpers shared by the request parsers: optional whitespace of header values (spaces and
// tabs) and 256-entry byte classes built at compile time.
#pragma once

#include <array>
#include <string_view>

namespace quenzel::ascii {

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
