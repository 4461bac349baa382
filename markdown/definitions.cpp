// Link reference definitions: reading a definition line, the ids' normal form with Unicode simple
// case folding from a generated table (case_fold.inc), and gathering definitions into the map the
// inline renderer looks ids up in.
#include "markdown/definitions.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "markdown/internal.h"
#include "markdown/lines.h"
#include "markdown/scan.h"

namespace quenzel::markdown {

namespace {

// Each ASCII byte as it stands in a normalised reference id: letters in lower case, and every
// white space byte a space.
constexpr std::array<char, 128> kIdFold = [] {
  std::array<char, 128> t{};
  for (int c = 0; c < 128; ++c) {
    t[static_cast<std::size_t>(c)] =
        isIdSpace(static_cast<char>(c)) ? ' ' : toLower(static_cast<char>(c));
  }
  return t;
}();

// Unicode simple case folding of the characters from U+0080 up that fold to another, by
// ascending code point. A table lookup per such character: the library we could use for it
// folds fully (one character to several, so "ß" would match "ss"), which ids must not.
struct Fold {
  std::uint32_t from;
  std::uint32_t to;
};
constexpr Fold kFolds[] = {
#include "markdown/case_fold.inc"
};

std::uint32_t foldCase(std::uint32_t cp) {
  const Fold* it = std::lower_bound(std::begin(kFolds), std::end(kFolds), cp,
                                    [](const Fold& f, std::uint32_t c) { return f.from < c; });
  return it != std::end(kFolds) && it->from == cp ? it->to : cp;
}

bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Decodes the UTF-8 character at p (before end), a byte from 0x80 up; returns its length, or 0
// when the bytes there are not well-formed UTF-8 (overlong forms and surrogates included).
std::size_t decodeUtf8(const unsigned char* p, const unsigned char* end, std::uint32_t& cp) {
  unsigned char c = p[0];
  std::size_t len;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    lo = c == 0xE0 ? 0xA0 : 0x80;
    hi = c == 0xED ? 0x9F : 0xBF;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    lo = c == 0xF0 ? 0x90 : 0x80;
    hi = c == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < len || p[1] < lo || p[1] > hi) {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (!isContinuation(p[k])) {
      return 0;
    }
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  return len;
}

// The character that closes a definition title opened by o.
char titleCloser(char o) {
  return o == '(' ? ')' : o;
}

}  // namespace

std::size_t normalizeRefId(std::string& key, std::string_view id, std::size_t limit) {
  const auto* p = reinterpret_cast<const unsigned char*>(id.data());
  const auto* end = p + id.size();
  std::size_t units = 0;
  bool gap = false;
  // ASCII, the common case, is written in place: the key is then never longer than id, nor than
  // two past limit.
  key.resize(id.size() <= limit ? id.size() : limit + 2);
  char* out = key.data();
#ifdef __SSE2__
  // Sixteen bytes at a time while they are ASCII and hold no white space, nor any byte below it:
  // each is then its letter in lower case.
  while (!scalarScanning() && end - p >= 16 && units + 16 <= limit) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed: bytes from 0x80 up are below the space too.
    if (_mm_movemask_epi8(_mm_cmpgt_epi8(v, _mm_set1_epi8(' '))) != 0xFFFF) {
      break;
    }
    __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)),
                                  _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
    v = _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + units), v);
    units += 16;
    p += 16;
  }
#endif
  for (; p < end && units <= limit && *p < 0x80; ++p) {
    char f = kIdFold[*p];
    if (f == ' ') {
      gap = units != 0;
      continue;
    }
    if (gap) {
      out[units++] = ' ';
      gap = false;
    }
    out[units++] = f;
  }
  key.resize(units);
  // From the first other byte on, each character is folded and appended.
  while (p < end && units <= limit) {
    unsigned char c = *p;
    if (c < 0x80 && kIdFold[c] == ' ') {
      gap = units != 0;
      ++p;
      continue;
    }
    if (gap) {
      key.push_back(' ');
      ++units;
      gap = false;
    }
    std::uint32_t cp = 0;
    std::size_t len = 0;
    if (c < 0x80) {
      key.push_back(kIdFold[c]);
      ++p;
    } else if ((len = decodeUtf8(p, end, cp)) != 0) {
      appendUtf8(key, foldCase(cp));
      p += len;
    } else {
      key.push_back(static_cast<char>(c));  // not UTF-8: kept as it is
      ++p;
    }
    units += isContinuation(c) ? 0 : 1;
  }
  return units;
}

// Position of the next "]:" at or after from, or kNone: one vector search for the pair, where a
// search for "]" alone would stop at every link.
std::size_t findDefinitionMark(std::string_view b, std::size_t from) {
  if (from >= b.size()) {
    return kNone;
  }
  std::size_t at = from + findPair(b.data() + from, b.size() - from, ']', ':');
  return at < b.size() ? at : kNone;
}

std::optional<RefDefLine> scanRefDef(std::string_view b, std::size_t pos, std::size_t e) {
  std::size_t n = b.size();
  std::size_t p = skipUpTo3Spaces(b, pos);
  if (p >= n || b[p] != '[') {
    return std::nullopt;
  }
  std::size_t close = b.substr(0, e).find(']', p + 1);
  if (close == std::string_view::npos || close >= e || close == p + 1 || close + 1 >= e ||
      b[close + 1] != ':') {
    return std::nullopt;
  }
  RefDefLine d;
  d.id = b.substr(p + 1, close - p - 1);
  if (hasUnescaped(d.id, '[')) {
    return std::nullopt;  // "[a [b]: c" is text, and so is a link whose text holds "[x]:"
  }
  std::size_t q = close + 2;
  while (q < e && (b[q] == ' ' || b[q] == '\t')) {
    ++q;
  }
  d.end = afterLine(b, e);
  if (q == e && d.end < n && (b[d.end] == ' ' || b[d.end] == '\t') && !isBlank(b, d.end)) {
    // The address may stand alone on the next line, indented.
    e = lineEnd(b, d.end);
    q = d.end;
    while (b[q] == ' ' || b[q] == '\t') {
      ++q;
    }
    d.end = afterLine(b, e);
  }
  if (q < e && b[q] == '<') {
    std::size_t gt = b.find('>', q + 1);
    if (gt == std::string_view::npos || gt >= e) {
      return std::nullopt;
    }
    d.url = b.substr(q + 1, gt - q - 1);
    q = gt + 1;
  } else {
    using Space = ByteSet<' ', '\t', '\n', '\r', '\f', '\v'>;  // isSpace's bytes
    std::size_t r = q + findFirst<Space>(b.data() + q, e - q, b);
    d.url = b.substr(q, r - q);
    q = r;
  }
  if (d.url.empty()) {
    return std::nullopt;
  }
  while (q < e && (b[q] == ' ' || b[q] == '\t')) {
    ++q;
  }
  if (q < e) {
    std::string_view rest = trimBlank(b.substr(q, e - q));
    char o = rest.front();
    if (rest.size() < 2 || (o != '"' && o != '\'' && o != '(') || rest.back() != titleCloser(o)) {
      return std::nullopt;
    }
    d.title = rest.substr(1, rest.size() - 2);
    d.hasTitle = true;
  } else if (d.end < n) {
    // A title may stand alone on the next line.
    std::size_t e2 = lineEnd(b, d.end);
    std::string_view next = trimBlank(b.substr(d.end, e2 - d.end));
    if (next.size() >= 2 && (next.front() == '"' || next.front() == '\'' || next.front() == '(') &&
        next.back() == titleCloser(next.front())) {
      d.title = next.substr(1, next.size() - 2);
      d.hasTitle = true;
      d.end = afterLine(b, e2);
    }
  }
  return d;
}

bool mayHoldDefinitions(std::string_view b) {
  // What may stand before a definition's "[" on its line: indentation and the markers of block
  // quotes and list items, which the containers strip before the line is parsed.
  auto markerOrSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '>' || c == '*' || c == '+' || c == '-' || c == '.' ||
           isDigit(c);
  };
  for (std::size_t mark = findDefinitionMark(b, 0); mark != kNone;) {
    std::size_t from = b.rfind('\n', mark);
    from = from == kNone ? 0 : from + 1;
    while (from < mark && markerOrSpace(b[from])) {
      ++from;
    }
    if (from < mark && b[from] == '[') {
      return true;
    }
    std::size_t end = lineEnd(b, mark);
    // A heading line's text after its "{#id}" starts a block of its own, which may be one: a
    // "}" before the line's last "]:" may end such an id.
    if (from < mark && b[from] == '#') {
      std::size_t last = b.substr(0, end).rfind("]:");
      if (b.substr(from, last - from).find('}') != kNone) {
        return true;
      }
    }
    mark = findDefinitionMark(b, end);
  }
  return false;
}

DefinitionTail definitionTail(std::string_view b, std::vector<RefDefLine>& defs) {
  std::size_t n = b.size();
  std::size_t tail = n;  // [tail, n) holds only empty lines and one-line definitions
  std::size_t first = defs.size();
  while (tail > 0) {
    std::size_t e = b[tail - 1] == '\n' ? tail - 1 : tail;
    std::size_t s = e == 0 ? 0 : b.rfind('\n', e - 1);
    s = s == std::string_view::npos || e == 0 ? 0 : s + 1;
    if (!isBlank(b, s)) {
      std::optional<RefDefLine> d = scanRefDef(b, s, e);
      // A definition running onto the next line, or one holding "-->" (which could close an
      // HTML comment opened above), is left to the block pass.
      if (!d || d->end != afterLine(b, e) || b.substr(s, e - s).find("-->") != kNone) {
        break;
      }
      defs.push_back(*d);
    }
    tail = s;
  }
  // The run starts the text or follows an empty line: its first line must be empty, then.
  while (tail > 0 && tail < n && !isBlank(b, tail)) {
    tail = nextLine(b, tail);
  }
  // Found last to first; the lines the run's start passed over are left out.
  std::reverse(defs.begin() + static_cast<std::ptrdiff_t>(first), defs.end());
  auto before = std::find_if(defs.begin() + static_cast<std::ptrdiff_t>(first), defs.end(),
                             [&](const RefDefLine& d) { return d.end > tail; });
  defs.erase(defs.begin() + static_cast<std::ptrdiff_t>(first), before);
  DefinitionTail run{defs.size() > first ? tail : n, true};
  for (auto d = defs.begin() + static_cast<std::ptrdiff_t>(first); d != defs.end(); ++d) {
    auto open = static_cast<std::size_t>(d->id.data() - b.data()) - 1;  // the "["
    run.unindented = run.unindented && (open == 0 || b[open - 1] == '\n');
  }
  return run;
}

void RefTable::define(std::string_view id, std::string_view url, std::string_view title,
                      bool hasTitle) {
  std::size_t units = normalizeRefId(key_, id);
  if (units >= idUnits_.size()) {
    idUnits_.resize(units + 1);
  }
  idUnits_[units] = true;
  bool inserted = false;
  RefDef& def = defs_.findOrInsert(key_, inserted);
  def.url = keep(url);
  def.title = keep(title);
  def.hasTitle = hasTitle;
}

std::string_view RefTable::keep(std::string_view part) {
  return liesIn(part, text_) ? part : copies_.emplace_front(part);
}

}  // namespace quenzel::markdown
