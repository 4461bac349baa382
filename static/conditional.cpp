// Precondition evaluation. With no entity tag of our own, a tag list can only match through
// "*", and any listed tag fails to match.

#include "static/conditional.h"

#include <optional>

#include "base/ascii.h"
#include "http/date.h"

namespace quenzel::files {
namespace {

// The comparison is case-sensitive. It decides whether a matching If-None-Match gives 304 or 412,
// and whether If-Modified-Since is looked at.
bool isSafeMethod(std::string_view method) {
  return method == "GET" || method == "HEAD";
}

// etagc: "!" or 0x23-0x7E or any byte from 0x80.
bool isTagChar(unsigned char c) {
  // 0x22, the double quote, is left out so that the scan in tagListHasStar stops at the closing
  // quote.
  return c == 0x21 || (c >= 0x23 && c != 0x7F);
}

}  // namespace

// Walks the list member by member, stepping over quoted tags whole, so a star inside quotes does
// not count: "a*" alone gives false, while "a*", * gives true.
bool tagListHasStar(std::string_view list) {
  std::size_t i = 0;
  while (i < list.size()) {
    const char c = list[i];
    if (c == ',' || ascii::isOws(c)) {
      ++i;
      continue;
    }
    if (c == '*') {
      return true;
    }
    // entity-tag = [ "W/" ] DQUOTE *etagc DQUOTE
    if (list.substr(i, 2) == "W/") {
      i += 2;
    }
    // Skipping "W/" may have reached the end of the list, so the bound is tested again before
    // indexing.
    if (i >= list.size() || list[i] != '"') {
      return false;
    }
    ++i;
    while (i < list.size() && isTagChar(static_cast<unsigned char>(list[i]))) {
      ++i;
    }
    if (i >= list.size() || list[i] != '"') {
      return false;
    }
    ++i;
  }
  return false;
}

Precondition evaluatePreconditions(const http::Request& request, std::int64_t mtime) {
  const std::string ifMatch = request.headerList("If-Match");
  if (!ascii::trimOws(ifMatch).empty()) {
    // Passing through "*" still skips If-Unmodified-Since, which is read only when If-Match is
    // absent or blank.
    if (!tagListHasStar(ifMatch)) {
      return Precondition::failed;
    }
  } else if (const std::string since = request.headerList("If-Unmodified-Since"); !since.empty()) {
    if (const std::optional<std::int64_t> date = http::parseHttpDate(ascii::trimOws(since));
        date && mtime > *date) {
      return Precondition::failed;
    }
  }

  const std::string ifNoneMatch = request.headerList("If-None-Match");
  if (!ascii::trimOws(ifNoneMatch).empty()) {
    // Without a star, control falls to proceed and If-Modified-Since is not consulted.
    if (tagListHasStar(ifNoneMatch)) {
      return isSafeMethod(request.method) ? Precondition::notModified : Precondition::failed;
    }
  } else if (const std::string since = request.headerList("If-Modified-Since");
             !since.empty() && isSafeMethod(request.method)) {
    // Equality counts as unmodified: with a date of 1000, mtime 1000 gives notModified and 1001
    // proceeds.
    if (const std::optional<std::int64_t> date = http::parseHttpDate(ascii::trimOws(since));
        date && mtime <= *date) {
      return Precondition::notModified;
    }
  }
  return Precondition::proceed;
}

bool ifRangeHolds(const http::Request& request, std::int64_t mtime) {
  const std::string value = request.headerList("If-Range");
  const std::string_view v = ascii::trimOws(value);
  if (v.empty()) {
    return true;
  }
  // Two characters are compared because a date may also start with "W", as in "Wed".
  if (v.front() == '"' || v.substr(0, 2) == "W/") {
    return false;  // an entity tag: ours never matches
  }
  const std::optional<std::int64_t> date = http::parseHttpDate(v);
  // An unparsable, older or newer date gives false, and serveFile then sends the whole file.
  return date && *date == mtime;
}

}  // namespace quenzel::files
