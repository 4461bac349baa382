// The escapers as tables of {input, expected}: every replacement of each table, bytes that
// must pass unchanged (non-ASCII, invalid UTF-8), and runs mixing both.
#include "templates/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace quenzel::templates {
namespace {

// Both fields are std::string, not const char*, so a row can hold NUL bytes, provided it is built
// with an explicit length as in std::string("\0", 1). A bare "\0" literal would convert to an
// empty string and test nothing.
struct Case {
  std::string in;
  std::string out;
};

using Writer = void (*)(std::string&, std::string_view);

// Runs one writer over a whole table. Each row starts from a fresh, non-empty buffer, so a writer
// that clears or overwrites its output fails even when the escaped text itself is right. EXPECT_EQ
// lets the remaining rows run after a mismatch.
void expectAll(Writer write, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string out = "prefix:";  // writers append
    write(out, c.in);
    EXPECT_EQ(out, "prefix:" + c.out) << "input: " << c.in;
  }
}

// NUL becomes the three bytes EF BF BD, the UTF-8 form of U+FFFD, while the invalid bytes FF FE C3
// stay as they are: the writer replaces single listed bytes and does not repair encoding.
TEST(HtmlEscape, EveryRowOfTheTableAndNothingElse) {
  expectAll(writeHtmlEscaped,
            {
                {std::string("\0", 1), "\xEF\xBF\xBD"},
                {"\"", "&#34;"},
                {"&", "&amp;"},
                {"'", "&#39;"},
                {"+", "&#43;"},
                {"<", "&lt;"},
                {">", "&gt;"},
                {"", ""},
                {"plain text", "plain text"},
                {"dir/b.md 100% \t\n=`", "dir/b.md 100% \t\n=`"},
                {"\xC3\xA9t\xC3\xA9 \xE2\x80\xA8", "\xC3\xA9t\xC3\xA9 \xE2\x80\xA8"},
                {"\xFF\xFE\xC3", "\xFF\xFE\xC3"},
                {"a<b>&c\"d'e+f", "a&lt;b&gt;&amp;c&#34;d&#39;e&#43;f"},
                {std::string("x\0y", 3), "x\xEF\xBF\xBDy"},
            });
}

TEST(JsStringEscape, ControlCharacters) {
  std::vector<Case> cases;
  for (int c = 0; c < 0x20; ++c) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\u%04x", c);
    std::string expected = hex;
    if (c == '\t') {
      expected = "\\t";
    } else if (c == '\n') {
      expected = "\\n";
    } else if (c == '\f') {
      expected = "\\f";
    } else if (c == '\r') {
      expected = "\\r";
    }
    cases.push_back({std::string(1, static_cast<char>(c)), expected});
  }
  expectAll(writeJsStringEscaped, cases);
  // Spot checks of the generated rows in their written form.
  expectAll(writeJsStringEscaped, {{"\x08\x0b\x1b\x1f", "\\u0008\\u000b\\u001b\\u001f"}});
}

// U+2028 and U+2029 are the sequences E2 80 A8 and E2 80 A9, so the writer has to look at three
// bytes before replacing. The rows ending in E2 or E2 80 check that it copes with input that stops
// partway. The literal with "b" and "c" is split because a hex escape would otherwise swallow
// those letters as further digits.
TEST(JsStringEscape, PunctuationSeparatorsAndPassThrough) {
  expectAll(writeJsStringEscaped,
            {
                {"\"", "\\u0022"},
                {"&", "\\u0026"},
                {"'", "\\u0027"},
                {"+", "\\u002b"},
                {"<", "\\u003c"},
                {">", "\\u003e"},
                {"/", "\\/"},
                {"\\", "\\\\"},
                {"\xE2\x80\xA8", "\\u2028"},
                {"\xE2\x80\xA9", "\\u2029"},
                {"a\xE2\x80\xA8"
                 "b\xE2\x80\xA9"
                 "c",
                 "a\\u2028b\\u2029c"},
                // Neighbours of the separators and cut-off sequences pass unchanged.
                {"\xE2\x80\xA7\xE2\x80\xAA", "\xE2\x80\xA7\xE2\x80\xAA"},
                {"\xE2\x82\xAC", "\xE2\x82\xAC"},
                {"x\xE2", "x\xE2"},
                {"x\xE2\x80", "x\xE2\x80"},
                {"\xFF\xC0\x80", "\xFF\xC0\x80"},
                {"\xC3\xA9\x7F%=`$ {}", "\xC3\xA9\x7F%=`$ {}"},
                {"", ""},
                {"</script><x>\"'&+\\",
                 "\\u003c\\/script\\u003e\\u003cx\\u003e\\u0022\\u0027\\u0026\\u002b\\\\"},
            });
}

// Differs from writeHtmlEscaped in two rows: "+" and NUL pass through here, whereas that writer
// turns them into a reference and U+FFFD.
TEST(MarkupEscape, FiveCharactersOnly) {
  expectAll(writeMarkupEscaped, {
                                    {"&", "&amp;"},
                                    {"<", "&lt;"},
                                    {">", "&gt;"},
                                    {"\"", "&#34;"},
                                    {"'", "&#39;"},
                                    {"+%/ \xC3\xA9\xFF", "+%/ \xC3\xA9\xFF"},
                                    {std::string("\0", 1), std::string("\0", 1)},
                                    {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&#34;e&#39;f"},
                                });
}

// Encoding works byte by byte with upper-case hex, so C3 A9 gives %C3%A9. "/" is encoded because
// the input is a single segment, and "%" because a literal one would otherwise be read as the
// start of an escape. "&" and "'" stay, so the result still needs markup escaping inside an
// attribute.
TEST(PathSegmentEscape, KeepsTheSafeSetAndEncodesTheRest) {
  expectAll(writePathSegmentEscaped, {
                                         {"AZaz09-._~", "AZaz09-._~"},
                                         {"!$&'()*+,;=@", "!$&'()*+,;=@"},
                                         {" ", "%20"},
                                         {"#", "%23"},
                                         {"?", "%3F"},
                                         {"%", "%25"},
                                         {":", "%3A"},
                                         {"/", "%2F"},
                                         {"\\", "%5C"},
                                         {"\"<>`^{|}[]", "%22%3C%3E%60%5E%7B%7C%7D%5B%5D"},
                                         {"\xC3\xA9", "%C3%A9"},
                                         {"\xFF", "%FF"},
                                         {std::string("\0\x1f\x7f", 3), "%00%1F%7F"},
                                         {"my notes.md", "my%20notes.md"},
                                     });
}

}  // namespace
}  // namespace quenzel::templates
