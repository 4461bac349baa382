// Range parsing by the byte-range grammar: a case-insensitive "bytes" unit, "=", then a comma
// list of "first-last", "first-" and "-suffix" ranges with optional white space around list
// members. Numbers saturate instead of overflowing, so a huge last position simply clips.

#include "static/ranges.h"

#include <limits>

#include "base/ascii.h"
#include "http/list.h"

namespace quenzel::files {
namespace {

constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();

// A non-empty run of digits, saturating at the maximum; nullopt-like false otherwise.
bool parseNumber(std::string_view s, std::uint64_t& out) {
  if (s.empty()) {
    return false;
  }
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') {
      return false;
    }
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    out = out > (kHuge - digit) / 10 ? kHuge : out * 10 + digit;
  }
  return true;
}

// The members of a byte-range set, read one at a time into the answer's ranges.
struct RangeReader {
  std::uint64_t size;
  RangeAnswer& answer;
  std::size_t members = 0;
  bool emptySuffixFits = false;  // a suffix range on an empty file: nothing to cut, send it whole

  // Takes one list member; false when it is malformed. Empty members do not count.
  bool take(std::string_view member) {
    if (member.empty()) {
      return true;
    }
    ++members;
    const std::size_t dash = member.find('-');
    if (dash == std::string_view::npos) {
      return false;
    }
    const std::string_view firstText = member.substr(0, dash);
    const std::string_view lastText = member.substr(dash + 1);
    std::uint64_t first = 0, last = 0;
    if (firstText.empty()) {  // "-suffix": the final bytes
      if (!parseNumber(lastText, last)) {
        return false;
      }
      if (last > 0 && size == 0) {
        emptySuffixFits = true;
      } else if (last > 0 && answer.ranges.size() < kMaxRanges) {
        const std::uint64_t n = last < size ? last : size;
        answer.ranges.push_back({size - n, size - 1});
      }
      return true;
    }
    if (!parseNumber(firstText, first) ||
        (!lastText.empty() && (!parseNumber(lastText, last) || last < first))) {
      return false;
    }
    if (lastText.empty() || last >= size) {
      last = size == 0 ? 0 : size - 1;
    }
    if (first < size && answer.ranges.size() < kMaxRanges) {
      answer.ranges.push_back({first, last});
    }
    return true;
  }
};

}  // namespace

RangeAnswer parseRanges(std::string_view header, std::uint64_t size) {
  RangeAnswer answer;
  header = ascii::trimOws(header);
  const std::size_t eq = header.find('=');
  if (eq == std::string_view::npos) {
    answer.kind = RangeAnswer::Kind::unsatisfiable;  // no unit: not a range header
    return answer;
  }
  if (!ascii::equalsIgnoreCase(header.substr(0, eq), "bytes")) {
    return answer;  // a unit we do not serve: ignore the header
  }

  RangeReader reader{size, answer};
  const bool wellFormed = http::forEachListElement(
      header.substr(eq + 1), [&reader](std::string_view member) { return reader.take(member); });
  if (!wellFormed) {
    answer.kind = RangeAnswer::Kind::unsatisfiable;
    answer.ranges.clear();
    return answer;
  }

  if (reader.members == 0) {
    answer.kind = RangeAnswer::Kind::unsatisfiable;  // "bytes=" with no range at all
    return answer;
  }
  if (reader.members > kMaxRanges || reader.emptySuffixFits) {
    answer.ranges.clear();
    return answer;  // whole file
  }
  if (answer.ranges.empty()) {
    answer.kind = RangeAnswer::Kind::unsatisfiable;
    return answer;
  }
  std::uint64_t sum = 0;  // each length is at most size, so this stops before overflowing
  for (const ByteRange& r : answer.ranges) {
    sum += r.length();
    if (sum > size) {
      answer.ranges.clear();
      return answer;  // more than the whole file: send it whole
    }
  }
  answer.kind = RangeAnswer::Kind::partial;
  return answer;
}

}  // namespace quenzel::files
