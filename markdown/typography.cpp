// The typographic pass over text pieces: escaping plus quotes, dashes, ellipses, symbols and
// fractions written as entities. It never sees code, raw HTML, addresses or titles. A piece is
// the text between two inline constructs, so "none" in the quote rule means a piece boundary.
#include "markdown/internal.h"
#include "markdown/scan.h"

namespace quenzel::markdown {

namespace {

// Bytes the pass must look at; all others are copied in whole runs. 0xE2 is the first byte of
// U+2044, the fraction slash.
using TypoSpecial = ByteSet<'&', '<', '>', '"', '\'', '`', '-', '.', '(', '/', '\n', '\xE2'>;

// Classes of the characters around a quote, as the rows and columns of the quote rule.
enum Around { kEdge = 0, kWhite = 1, kPunctuation = 2, kOther = 3 };
enum QuoteAction : std::uint8_t { kToggle, kOpen, kClose };

// Rows: the character before the quote; columns: the character after the quote sequence.
constexpr QuoteAction kQuoteRule[4][4] = {
    /* none        */ {kToggle, kClose, kClose, kOpen},
    /* white space */ {kOpen, kToggle, kOpen, kOpen},
    /* punctuation */ {kClose, kClose, kToggle, kOpen},
    /* other       */ {kClose, kClose, kClose, kClose},
};

Around classify(char c) {
  if (isSpace(c)) {
    return kWhite;
  }
  if (isPunct(c)) {
    return kPunctuation;
  }
  return kOther;
}

bool isWordEnd(std::string_view s, std::size_t at) {
  return at >= s.size() || isSpace(s[at]) || isPunct(s[at]);
}

// An apostrophe at the start of "s", "t", "m", "d", "re", "ll" or "ve" ending a word.
bool isContraction(std::string_view s, std::size_t at) {
  if (at >= s.size()) {
    return false;
  }
  char a = toLower(s[at]);
  if ((a == 's' || a == 't' || a == 'm' || a == 'd') && isWordEnd(s, at + 1)) {
    return true;
  }
  if (at + 1 >= s.size()) {
    return false;
  }
  char b = toLower(s[at + 1]);
  bool pair = (a == 'r' && b == 'e') || (a == 'l' && b == 'l') || (a == 'v' && b == 'e');
  return pair && isWordEnd(s, at + 2);
}

// Fraction boundaries: the edge of the piece, white space, or punctuation other than "/".
bool isFractionEdge(char c) {
  return isSpace(c) || (isPunct(c) && c != '/');
}

bool matchSymbol(std::string_view s, std::size_t at, std::string_view word) {
  if (s.size() - at < word.size() + 2 || s[at + word.size() + 1] != ')') {
    return false;
  }
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (toLower(s[at + 1 + k]) != word[k]) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::size_t Typographer::quote(std::string& out, std::string_view s, std::size_t i, std::size_t len,
                               bool isDouble) {
  Around before = i == 0 ? kEdge : classify(s[i - 1]);
  Around after = i + len >= s.size() ? kEdge : classify(s[i + len]);
  bool& flag = isDouble ? inDouble_ : inSingle_;
  switch (kQuoteRule[before][after]) {
    case kToggle:
      flag = !flag;
      break;
    case kOpen:
      flag = true;
      break;
    case kClose:
      flag = false;
      break;
  }
  if (isDouble) {
    out.append(flag ? "&ldquo;" : "&rdquo;");
  } else {
    out.append(flag ? "&lsquo;" : "&rsquo;");
  }
  return i + len;
}

std::size_t Typographer::fraction(std::string& out, std::string_view s, std::size_t at,
                                  std::size_t slashLen) {
  std::size_t num = at;
  while (num > 0 && isDigit(s[num - 1])) {
    --num;
  }
  std::size_t den = at + slashLen;
  std::size_t end = den;
  while (end < s.size() && isDigit(s[end])) {
    ++end;
  }
  bool ok = num < at && s[num] != '0' && (num == 0 || isFractionEdge(s[num - 1])) && end > den &&
            (end == s.size() || isFractionEdge(s[end]));
  if (!ok) {
    out.append(s.substr(at, slashLen));
    return at + slashLen;
  }
  // Digits are never substituted, so the numerator is the tail of what was just copied.
  out.resize(out.size() - (at - num));
  out.append("<sup>");
  out.append(s.substr(num, at - num));
  out.append("</sup>&frasl;<sub>");
  out.append(s.substr(den, end - den));
  out.append("</sub>");
  return end;
}

void Typographer::write(std::string& out, std::string_view s, std::string_view within,
                        bool plainLineEnds) {
  std::size_t n = s.size();
  // Bytes that stay as they are (most dots, hyphens, parentheses, slashes, line ends) remain in
  // the pending run [run, i), which is copied only when a substitution is written.
  std::size_t run = 0;
  std::size_t i = 0;
  auto flush = [&](std::size_t to) { out.append(s.data() + run, to - run); };
  auto entity = [&](std::string_view text, std::size_t len) {
    flush(i);
    out.append(text);
    i += len;
    run = i;
  };
  for (;;) {
    // A line end that follows no space stays as it is.
    i += plainLineEnds ? findFirstBut<TypoSpecial>(s.data() + i, n - i, '\n', within)
                       : findFirst<TypoSpecial>(s.data() + i, n - i, within);
    if (i >= n) {
      break;
    }
    switch (s[i]) {
      case '&':
        entity("&amp;", 1);
        break;
      case '<':
        entity("&lt;", 1);
        break;
      case '>':
        entity("&gt;", 1);
        break;
      case '"':
        flush(i);
        run = i = quote(out, s, i, 1, true);
        break;
      case '\'':
        flush(i);
        if (i + 1 < n && s[i + 1] == '\'') {
          i = quote(out, s, i, 2, true);
        } else if (isContraction(s, i + 1)) {
          out.append("&rsquo;");
          ++i;
        } else {
          i = quote(out, s, i, 1, false);
        }
        run = i;
        break;
      case '`':
        if (i + 1 < n && s[i + 1] == '`') {
          flush(i);
          run = i = quote(out, s, i, 2, true);
        } else {
          ++i;
        }
        break;
      case '-': {
        std::size_t k = i;
        while (k < n && s[k] == '-') {
          ++k;
        }
        std::size_t m = k - i;
        if (m == 1) {
          i = k;
          break;
        }
        flush(i);
        for (; m >= 3; m -= 3) {
          out.append("&mdash;");
        }
        if (m == 2) {
          out.append("&ndash;");
        } else if (m == 1) {
          out.push_back('-');
        }
        run = i = k;
        break;
      }
      case '.':
        if (i + 2 < n && s[i + 1] == '.' && s[i + 2] == '.') {
          entity("&hellip;", 3);
        } else if (i + 4 < n && s[i + 1] == ' ' && s[i + 2] == '.' && s[i + 3] == ' ' &&
                   s[i + 4] == '.') {
          entity("&hellip;", 5);
        } else {
          ++i;
        }
        break;
      case '(':
        if (matchSymbol(s, i, "c")) {
          entity("&copy;", 3);
        } else if (matchSymbol(s, i, "r")) {
          entity("&reg;", 3);
        } else if (matchSymbol(s, i, "tm")) {
          entity("&trade;", 4);
        } else {
          ++i;
        }
        break;
      case '/':
        // A fraction needs a digit before its slash.
        if (i == 0 || !isDigit(s[i - 1])) {
          ++i;
          break;
        }
        flush(i);
        run = i = fraction(out, s, i, 1);
        break;
      case '\n':
        // A single space before a newline is dropped; two or more made a line break earlier.
        // Such a space is always still pending: no substitution ends in one.
        if (i > run && s[i - 1] == ' ') {
          flush(i - 1);
          run = i;
        }
        ++i;
        break;
      default:  // 0xE2
        if (i + 2 < n && s[i + 1] == '\x81' && s[i + 2] == '\x84' && i > 0 && isDigit(s[i - 1])) {
          flush(i);
          run = i = fraction(out, s, i, 3);
        } else {
          ++i;
        }
        break;
    }
  }
  flush(n);
}

}  // namespace quenzel::markdown
