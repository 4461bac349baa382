// Checks shared by the black-box tests: the date format of HTTP headers, the set of headers an
// answer carries, and the plain-text error answers. The tests speak to the binary through the
// shared test support, whose names they use as their own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "tests/support/client.h"
#include "tests/support/server_process.h"

namespace quenzel::e2e {

using namespace quenzel::support;  // NOLINT(google-build-using-namespace)

// An IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
inline bool isHttpDate(std::string_view s) {
  static constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto digits = [&](std::size_t pos, std::size_t n) { return ascii::isDigits(s.substr(pos, n)); };
  if (s.size() != 29) {
    return false;
  }
  return std::find(std::begin(kDays), std::end(kDays), s.substr(0, 3)) != std::end(kDays) &&
         s.substr(3, 2) == ", " && digits(5, 2) && s[7] == ' ' &&
         std::find(std::begin(kMonths), std::end(kMonths), s.substr(8, 3)) != std::end(kMonths) &&
         s[11] == ' ' && digits(12, 4) && s[16] == ' ' && digits(17, 2) && s[19] == ':' &&
         digits(20, 2) && s[22] == ':' && digits(23, 2) && s.substr(25) == " GMT";
}

inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = ascii::toLower(c);
  }
  return out;
}

// The answer's header names in lower case, leaving out the framing headers (Date,
// Content-Length, Transfer-Encoding, Connection) that every answer may carry.
inline std::set<std::string> semanticHeaders(const RawResponse& r) {
  std::set<std::string> names;
  for (const Header& h : r.headers) {
    std::string n = lower(h.name);
    if (n != "date" && n != "content-length" && n != "transfer-encoding" && n != "connection") {
      names.insert(n);
    }
  }
  return names;
}

// `s` with the value of each page nonce (after nonce=" in a page, 'nonce- in its policy) taken
// out, for comparing two answers of one page: each answer has a nonce of its own.
inline std::string withoutNonces(std::string s) {
  for (std::string_view mark : {std::string_view("nonce=\""), std::string_view("'nonce-")}) {
    for (std::size_t at = s.find(mark); at != std::string::npos; at = s.find(mark, at + 1)) {
      const std::size_t from = at + mark.size();
      const std::size_t to = s.find_first_of("\"'", from);
      if (to != std::string::npos) {
        s.erase(from, to - from);
      }
    }
  }
  return s;
}

// Every header line appears once, and a Date in IMF-fixdate form is among them.
inline void expectWellFormedHead(const RawResponse& r) {
  std::set<std::string> seen;
  for (const Header& h : r.headers) {
    EXPECT_TRUE(seen.insert(lower(h.name)).second) << "duplicate header " << h.name;
  }
  auto date = r.header("Date");
  ASSERT_TRUE(date) << r.raw.substr(0, 400);
  EXPECT_TRUE(isHttpDate(*date)) << *date;
}

// A plain-text error of the server or the static-file responder: status line, content type,
// nosniff, body with its final newline, and no other header than those and framing ones.
inline void expectPlainError(const RawResponse& r, std::string_view statusLine,
                             std::string_view body) {
  EXPECT_EQ(r.statusLine, statusLine);
  EXPECT_EQ(r.header("Content-Type").value_or(""), "text/plain; charset=utf-8");
  EXPECT_EQ(r.header("X-Content-Type-Options").value_or(""), "nosniff");
  EXPECT_EQ(r.body, body);
  EXPECT_EQ(semanticHeaders(r), (std::set<std::string>{"content-type", "x-content-type-options"}))
      << r.raw.substr(0, 400);
  expectWellFormedHead(r);
}

}  // namespace quenzel::e2e
