// The escaping tables. Each table maps a byte to its replacement, or to an empty view when the
// byte is copied as it is; the loops copy the longest run of such bytes in one append.
#include "templates/escape.h"

#include <array>
#include <cstdint>

#include "base/ascii.h"

namespace quenzel::templates {
namespace {

using Table = std::array<std::string_view, 256>;

// An entry left unset stays an empty view, which writeByTable takes as "copy this byte", so no
// byte can be mapped to nothing: giving it an empty replacement would keep it.
constexpr Table makeHtmlTable() {
  Table t{};
  t[0] = "\xEF\xBF\xBD";  // U+FFFD
  t['"'] = "&#34;";
  t['&'] = "&amp;";
  t['\''] = "&#39;";
  t['+'] = "&#43;";
  t['<'] = "&lt;";
  t['>'] = "&gt;";
  return t;
}

// indexContent also applies this table to targets already passed through writePathSegmentEscaped,
// which keeps & and ', so those two become references here.
constexpr Table makeMarkupTable() {
  Table t{};
  t['&'] = "&amp;";
  t['<'] = "&lt;";
  t['>'] = "&gt;";
  t['"'] = "&#34;";
  t['\''] = "&#39;";
  return t;
}

// Six-byte escapes for U+0000..U+001F, in code point order.
constexpr std::string_view kJsControls[32] = {
    "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
    "\\u0008", "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
    "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
    "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f",
};

constexpr Table makeJsTable() {
  Table t{};
  for (int c = 0; c < 32; ++c) {
    // The longest entries are six bytes, the bound that kJsStringEscapeMaxGrowth gives to
    // Template::execute for reserving output.
    t[c] = kJsControls[c];
  }
  t['"'] = "\\u0022";
  t['&'] = "\\u0026";
  t['\''] = "\\u0027";
  t['+'] = "\\u002b";
  t['<'] = "\\u003c";
  t['>'] = "\\u003e";
  t['/'] = "\\/";
  t['\\'] = "\\\\";
  return t;
}

constexpr Table kHtml = makeHtmlTable();
constexpr Table kMarkup = makeMarkupTable();
constexpr Table kJs = makeJsTable();

// With % outside the set, encoding twice changes the result: a space becomes %20, then %2520.
constexpr std::array<bool, 256> kSegmentSafe = ascii::alnumAnd("-._~!$&'()*+,;=@");

// Plain char may be signed, so without the cast a byte from 0x80 up could turn into a huge index
// past the 256 entries.
inline std::uint8_t byteAt(std::string_view s, std::size_t i) {
  return static_cast<std::uint8_t>(s[i]);
}

// For "a<b" with kHtml this appends "a", then "&lt;", then "b". The view s must not point into
// out, because an append may reallocate the buffer it reads.
void writeByTable(std::string& out, std::string_view s, const Table& table) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    std::size_t run = i;
    while (run < n && table[byteAt(s, run)].empty()) {
      ++run;
    }
    out.append(s.data() + i, run - i);
    if (run == n) {
      break;
    }
    out.append(table[byteAt(s, run)]);
    i = run + 1;
  }
}

}  // namespace

void writeHtmlEscaped(std::string& out, std::string_view s) {
  writeByTable(out, s, kHtml);
}

void writeMarkupEscaped(std::string& out, std::string_view s) {
  writeByTable(out, s, kMarkup);
}

void writeJsStringEscaped(std::string& out, std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    std::size_t run = i;
    // 0xE2 stops the run: it may begin U+2028 (E2 80 A8) or U+2029 (E2 80 A9).
    while (run < n && kJs[byteAt(s, run)].empty() && byteAt(s, run) != 0xE2) {
      ++run;
    }
    out.append(s.data() + i, run - i);
    if (run == n) {
      break;
    }
    const std::uint8_t c = byteAt(s, run);
    if (c == 0xE2) {
      // The bound on run + 2 keeps a sequence cut short at the end of input from being read past;
      // it takes the else branch.
      if (run + 2 < n && byteAt(s, run + 1) == 0x80 &&
          (byteAt(s, run + 2) == 0xA8 || byteAt(s, run + 2) == 0xA9)) {
        out.append(byteAt(s, run + 2) == 0xA8 ? "\\u2028" : "\\u2029");
        i = run + 3;
      } else {
        // Only the 0xE2 byte is written, and the bytes after it join the next run, so E2 82 AC
        // comes out unchanged.
        out.push_back(static_cast<char>(c));
        i = run + 1;
      }
      continue;
    }
    out.append(kJs[c]);
    i = run + 1;
  }
}

void writePathSegmentEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    std::size_t run = i;
    while (run < n && kSegmentSafe[byteAt(s, run)]) {
      ++run;
    }
    out.append(s.data() + i, run - i);
    if (run == n) {
      break;
    }
    const std::uint8_t c = byteAt(s, run);
    // The high four bits pick the first digit and the low four the second: 0x2F gives %2F. The
    // array has no terminator, hence the explicit length in the append.
    const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
    out.append(escaped, 3);
    i = run + 1;
  }
}

}  // namespace quenzel::templates
