#include "static/ranges.h"

#include <gtest/gtest.h>

namespace quenzel::files {
namespace {

using Kind = RangeAnswer::Kind;

struct RangeCase {
  const char* header;
  std::uint64_t size;
  Kind kind;
  std::vector<ByteRange> ranges;
};

TEST(Ranges, TableOfHeaders) {
  const RangeCase cases[] = {
      {"bytes=0-99", 1000, Kind::partial, {{0, 99}}},
      {"bytes=0-0", 1000, Kind::partial, {{0, 0}}},
      {"bytes=990-", 1000, Kind::partial, {{990, 999}}},      // open range
      {"bytes=-100", 1000, Kind::partial, {{900, 999}}},      // suffix range
      {"bytes=-5000", 1000, Kind::partial, {{0, 999}}},       // suffix longer than the file
      {"bytes=900-5000", 1000, Kind::partial, {{900, 999}}},  // clipped at the end
      {"bytes=999-99999999999999999999999", 1000, Kind::partial, {{999, 999}}},  // saturates
      {"BYTES=1-2", 1000, Kind::partial, {{1, 2}}},  // the unit in any case
      {"bytes=0-1,5-6", 1000, Kind::partial, {{0, 1}, {5, 6}}},
      {"bytes=5-6,0-1", 1000, Kind::partial, {{5, 6}, {0, 1}}},  // kept in the order asked
      {"bytes= 0-1 ,\t5-6 ", 1000, Kind::partial, {{0, 1}, {5, 6}}},
      {"bytes=0-1,,5-6,", 1000, Kind::partial, {{0, 1}, {5, 6}}},  // empty members ignored
      {"bytes=0-1,2000-3000", 1000, Kind::partial, {{0, 1}}},      // unsatisfiable member dropped
      {"bytes=0-1,-0", 1000, Kind::partial, {{0, 1}}},
      {"bytes=0-499,500-999", 1000, Kind::partial, {{0, 499}, {500, 999}}},  // exactly the file
      {"bytes=0-500,500-999", 1000, Kind::whole, {}},  // more than the file together
      {"bytes=0-,0-", 1000, Kind::whole, {}},
      {"bytes=1000-", 1000, Kind::unsatisfiable, {}},
      {"bytes=1000-2000,5000-", 1000, Kind::unsatisfiable, {}},
      {"bytes=-0", 1000, Kind::unsatisfiable, {}},
      {"bytes=0-0", 0, Kind::unsatisfiable, {}},
      {"bytes=-10", 0, Kind::whole, {}},  // an empty file has nothing to cut: sent whole
      // Malformed headers.
      {"bytes=", 1000, Kind::unsatisfiable, {}},
      {"bytes=,", 1000, Kind::unsatisfiable, {}},
      {"bytes", 1000, Kind::unsatisfiable, {}},
      {"0-10", 1000, Kind::unsatisfiable, {}},
      {"bytes=5", 1000, Kind::unsatisfiable, {}},
      {"bytes=-", 1000, Kind::unsatisfiable, {}},
      {"bytes=5-4", 1000, Kind::unsatisfiable, {}},
      {"bytes=a-b", 1000, Kind::unsatisfiable, {}},
      {"bytes=+1-2", 1000, Kind::unsatisfiable, {}},
      {"bytes=1 - 2", 1000, Kind::unsatisfiable, {}},
      {"bytes=--5", 1000, Kind::unsatisfiable, {}},
      {"bytes=0-1,x", 1000, Kind::unsatisfiable, {}},
      {"bytes=0-1-2", 1000, Kind::unsatisfiable, {}},
      // Units we do not serve leave the header ignored.
      {"items=0-5", 1000, Kind::whole, {}},
      {"bytesx=0-5", 1000, Kind::whole, {}},
  };
  for (const RangeCase& c : cases) {
    const RangeAnswer a = parseRanges(c.header, c.size);
    EXPECT_EQ(a.kind, c.kind) << c.header;
    EXPECT_EQ(a.ranges, c.ranges) << c.header;
  }
}

TEST(Ranges, TooManyRangesSendTheWholeFile) {
  std::string many = "bytes=0-0";
  for (std::size_t i = 1; i < kMaxRanges; ++i) {
    const std::string n = std::to_string(i);
    many.append(",").append(n).append("-").append(n);
  }
  EXPECT_EQ(parseRanges(many, 100000).ranges.size(), kMaxRanges);
  many += ",5000-5000";
  const RangeAnswer a = parseRanges(many, 100000);
  EXPECT_EQ(a.kind, Kind::whole);
  EXPECT_TRUE(a.ranges.empty());
}

}  // namespace
}  // namespace quenzel::files
