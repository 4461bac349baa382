// Percent-decoding, clean form and escaping of request paths.
#include "http/path.h"

#include <gtest/gtest.h>

namespace quenzel::http {
namespace {

// Decoding runs once, so %25b becomes %b and is not looked at again, and a plus sign stays a plus.
// The NUL case gives its length because a string_view made from a bare literal would end before
// the NUL.
TEST(PercentDecode, Table) {
  struct Case {
    std::string_view in;
    bool ok;
    std::string_view out;  // when ok
  };
  const Case cases[] = {
      {"/a.md", true, "/a.md"},
      {"/dir%25b.md", true, "/dir%b.md"},
      {"/a%2Fb", true, "/a/b"},
      {"/a%2fb", true, "/a/b"},
      {"/%e2%82%ac", true, "/\xe2\x82\xac"},
      {"/%00", true, std::string_view("/\0", 2)},
      {"/a+b", true, "/a+b"},
      {"/a%", false, ""},
      {"/a%2", false, ""},
      {"/a%zz", false, ""},
      {"/a%g0", false, ""},
      {"/%%41", false, ""},
      {"%", false, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(percentDecode(c.in, out), c.ok) << c.in;
    // After a failure the content of out is left unchecked.
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

TEST(PercentDecode, EverySplitDecodesTheSameAsAWhole) {
  // Decoding pieces cut between escapes gives the same bytes as decoding the whole.
  const std::string_view in = "/x%20y%25z/%C3%A9t%C3%A9";
  std::string whole;
  ASSERT_TRUE(percentDecode(in, whole));
  for (std::size_t cut = 0; cut <= in.size(); ++cut) {
    std::string_view a = in.substr(0, cut);
    // Looks for a percent sign in the last two bytes of the first piece. In "/x%20y", cuts 3 and 4
    // leave "/x%" and "/x%2" and are skipped; cut 5 leaves the whole escape and is tested.
    if (a.find('%', a.size() >= 2 ? a.size() - 2 : 0) != std::string_view::npos) {
      continue;  // the cut falls inside an escape
    }
    std::string out;
    ASSERT_TRUE(percentDecode(a, out));
    // Both calls share one string, so this relies on percentDecode appending to it.
    ASSERT_TRUE(percentDecode(in.substr(cut), out));
    EXPECT_EQ(out, whole) << cut;
  }
}

// Going up from the root stays at the root, and a final slash survives: "/a/b/.." gives "/a" but
// "/a/b/../" gives "/a/". Names such as "..b" and "..." are ordinary.
TEST(CleanPath, Table) {
  struct Case {
    std::string_view in;
    std::string_view clean;
  };
  const Case cases[] = {
      {"/", "/"},           {"/a.md", "/a.md"},      {"//a.md", "/a.md"},
      {"/./a.md", "/a.md"}, {"/x/../a.md", "/a.md"}, {"/../a.md", "/a.md"},
      {"/../../..", "/"},   {"/a/b/..", "/a"},       {"/a/b/../", "/a/"},
      {"/a/./", "/a/"},     {"/a/.", "/a"},          {"/a//b///c", "/a/b/c"},
      {"/dir/", "/dir/"},   {"/ws/", "/ws/"},        {"/a/..b/.c", "/a/..b/.c"},
      {"/...", "/..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cleanPath(c.in), c.clean) << c.in;
    EXPECT_EQ(isCleanPath(c.in), c.in == c.clean) << c.in;
  }
}

TEST(EscapedPath, KeepsWhatAPathAllowsAndEscapesTheRest) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"/a.md", "/a.md"},
      {"/dir%b.md", "/dir%25b.md"},
      {"/a b", "/a%20b"},
      {"/q?#", "/q%3F%23"},
      {"/-._~!$&'()*+,;=:@", "/-._~!$&'()*+,;=:@"},
      {"/\xc3\xa9", "/%C3%A9"},
      {"/<\">\\^`{|}", "/%3C%22%3E%5C%5E%60%7B%7C%7D"},
      {std::string_view("/\0\r\n", 4), "/%00%0D%0A"},
  };
  for (const Case& c : cases) {
    std::string out;
    writeEscapedPath(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
    // Escaping then decoding gives the path back.
    std::string back;
    // This holds only because the percent sign is itself escaped: "/dir%b.md" written as it stands
    // would fail to decode.
    ASSERT_TRUE(percentDecode(out, back));
    EXPECT_EQ(back, c.in);
  }
}

}  // namespace
}  // namespace quenzel::http
