// Byte ranges of a "Range" request header against a file of known size: which spans to send,
// or that the whole file goes out, or that nothing asked for can be served. Ranges are kept in
// the order asked, each clipped to the file; overlapping ranges are not merged.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quenzel::files {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::uint64_t length() const { return last - first + 1; }
  bool operator==(const ByteRange&) const = default;
};

// More ranges than this in one header are not worth answering part by part: the whole
// file is sent instead (a server may always ignore Range).
inline constexpr std::size_t kMaxRanges = 100;

struct RangeAnswer {
  enum class Kind {
    whole,          // send the whole file (unknown unit, too many ranges, more than the file)
    partial,        // send `ranges`
    unsatisfiable,  // malformed, or no range overlaps the file: 416
  };
  Kind kind = Kind::whole;
  std::vector<ByteRange> ranges;
};

// Evaluates a Range field value ("bytes=0-99,-500,1000-") for a file of `size` bytes.
RangeAnswer parseRanges(std::string_view header, std::uint64_t size);

}  // namespace quenzel::files
