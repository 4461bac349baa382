// Inline rendering: emphasis, strikethrough, code spans, links and images, autolinks, raw
// inline HTML, entity references, backslash escapes and line breaks; the text between them goes
// through the typographic pass as one piece. Every forward search is cached or indexed once per
// text (closers, brackets, backtick runs, ")", ">", "-->"), so no input makes this quadratic.
#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "markdown/internal.h"
#include "markdown/scan.h"

namespace quenzel::markdown {

namespace {

// Bytes that may start an inline construct.
using Active = ByteSet<'\\', '`', '*', '_', '~', '[', '!', '<', '&', ':', '\n'>;

using Brackets = ByteSet<'[', ']'>;

// Bytes that may start a construct that consumes text without emphasis inside it.
using AtomStart = ByteSet<'\\', '`', '[', '!', '<', ':', '&'>;

// The closer an opener of len (1 to 3) markers c ("*" or "_") waits for.
Closer emphasisCloser(char c, std::size_t len) {
  static constexpr Closer kStar[] = {Closer::emStar, Closer::strongStar, Closer::strongEmStar};
  static constexpr Closer kUnder[] = {Closer::emUnderscore, Closer::strongUnderscore,
                                      Closer::strongEmUnderscore};
  return c == '_' ? kUnder[len - 1] : kStar[len - 1];
}

// The marker character and the marker count of each closer kind, in Closer's order.
constexpr std::array<char, kCloserKinds> kCloserMarker = {'*', '_', '*', '_', '*', '_', '~'};
constexpr std::array<std::uint8_t, kCloserKinds> kCloserLength = {1, 1, 2, 2, 3, 3, 2};

char closerMarker(Closer kind) {
  return kCloserMarker[static_cast<std::size_t>(kind)];
}

std::size_t closerLength(Closer kind) {
  return kCloserLength[static_cast<std::size_t>(kind)];
}

bool equalsLower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) {
    return false;
  }
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (toLower(s[i]) != lower[i]) {
      return false;
    }
  }
  return true;
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && isSpace(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// Splits the inside of "( )" into address and title. The title is a quoted tail, opened by the
// same quote character after white space.
void splitDestination(std::string_view in, std::string_view& url, std::string_view& title) {
  in = trimSpace(in);
  title = {};
  if (!in.empty() && in.front() == '<') {
    std::size_t gt = in.find('>');
    if (gt != std::string_view::npos) {
      url = in.substr(1, gt - 1);
      std::string_view rest = trimSpace(in.substr(gt + 1));
      if (rest.size() >= 2 && (rest.front() == '"' || rest.front() == '\'') &&
          rest.back() == rest.front()) {
        title = rest.substr(1, rest.size() - 2);
      }
      return;
    }
  }
  url = in;
  if (in.size() >= 2 && (in.back() == '"' || in.back() == '\'')) {
    char q = in.back();
    for (std::size_t k = 1; k + 1 < in.size(); ++k) {
      if (in[k] == q && isSpace(in[k - 1])) {
        url = trimSpace(in.substr(0, k));
        title = in.substr(k + 1, in.size() - k - 2);
        return;
      }
    }
  }
}

// Whether byte q of t adds a character to a normalised id: a character's first byte, unless it
// continues a white space run.
bool countsInId(const char* t, std::size_t q) {
  return isIdUnit(t[q]) && (!isIdSpace(t[q]) || q == 0 || !isIdSpace(t[q - 1]));
}

// The next run of backticks at or after from: where it starts and ends; both t.size() when none.
struct BacktickRun {
  std::size_t start;
  std::size_t end;
};
BacktickRun nextBacktickRun(std::string_view t, std::size_t from) {
  std::size_t s = from + findByte(t.data() + from, t.size() - from, '`');
  return {s, s == t.size() ? s : markRunEnd(t, s, '`')};
}

}  // namespace

void InlineRenderer::render(std::string_view text, bool plainLineEnds) {
  if (text.empty()) {
    return;
  }
  t_ = text;
  plainLineEnds_ = plainLineEnds;
  closers_.fill(Memo{});
  paren_ = gt_ = comment_ = Memo{};
  bracketsBuilt_ = false;
  runsBuilt_ = false;
  spansBuilt_ = false;
  atomsBuilt_ = false;
  idMarksBuilt_ = false;
  cursor_ = 0;
  open_.fill(0);
  renderRange(0, text.size(), 1, false);
}

void InlineRenderer::flush(std::size_t from, std::size_t to) {
  if (to > from) {
    typo_.write(out_, t_.substr(from, to - from), t_, plainLineEnds_);
  }
}

void InlineRenderer::renderRange(std::size_t b, std::size_t e, int depth, bool inLink) {
  if (depth > kMaxNesting) {
    return;  // content nested too deep is dropped
  }
  const char* t = t_.data();
  std::size_t run = b;
  std::size_t i = b;
  while (i < e) {
    // Line ends that follow no space start nothing: a text that holds only such passes over them.
    i += plainLineEnds_ ? findFirstBut<Active>(t + i, e - i, '\n', t_)
                        : findFirst<Active>(t + i, e - i, t_);
    if (i == e) {
      break;
    }
    // The commonest active bytes mostly start nothing; these refusals are the first tests their
    // tries make, taken here without the call: a line end breaks only after two spaces, ':' only
    // ends a scheme name (http, https, ftp).
    char c = t[i];
    if ((c == '\n' && (i < run + 2 || t[i - 1] != ' ')) ||
        (c == ':' && (i == 0 || ((t[i - 1] | 0x20) != 'p' && (t[i - 1] | 0x20) != 's')))) {
      ++i;
      continue;
    }
    Step st = dispatch(i, b, e, depth, inLink, run);
    if (st.ok) {
      run = i = st.next;
    } else {
      i += st.next;
    }
  }
  flush(run, e);
}

InlineRenderer::Step InlineRenderer::dispatch(std::size_t i, std::size_t b, std::size_t e,
                                              int depth, bool inLink, std::size_t run) {
  switch (t_[i]) {
    case '\\':
      return tryEscape(i, e, run);
    case '\n':
      return tryNewline(i, run);
    case '`':
      return tryCode(i, e, run);
    case '*':
    case '_':
      return tryEmphasis(i, e, depth, inLink, run);
    case '~':
      return tryStrike(i, e, depth, inLink, run);
    case '[':
      return tryLink(i, e, depth, inLink, run, false);
    case '!':
      if (i + 1 < e && t_[i + 1] == '[') {
        return tryLink(i, e, depth, inLink, run, true);
      }
      return {false, 1};
    case '<':
      return tryAngle(i, e, run);
    case '&':
      return tryEntity(i, e, run);
    default:  // ':'
      if (inLink) {
        return {false, 1};
      }
      return tryBareLink(i, b, e, run);
  }
}

InlineRenderer::Step InlineRenderer::tryEscape(std::size_t i, std::size_t e, std::size_t run) {
  if (i + 1 >= e) {
    return {false, 1};
  }
  char c = t_[i + 1];
  if (c == '\n') {
    flush(run, i);
    out_.append("<br />\n");
    return {true, i + 2};
  }
  if (!isEscapable(c)) {
    return {false, 1};
  }
  flush(run, i);
  writeEscaped(out_, t_.substr(i + 1, 1));
  return {true, i + 2};
}

InlineRenderer::Step InlineRenderer::tryNewline(std::size_t i, std::size_t run) {
  std::size_t sp = i;
  while (sp > run && t_[sp - 1] == ' ') {
    --sp;
  }
  if (i - sp < 2) {
    return {false, 1};
  }
  flush(run, sp);
  out_.append("<br />\n");
  return {true, i + 1};
}

void InlineRenderer::buildRuns() {
  if (runsBuilt_) {
    return;
  }
  // Index every backtick run of the text once, so each opener finds its closer by search.
  runsBuilt_ = true;
  runs_.clear();
  for (BacktickRun r = nextBacktickRun(t_, 0); r.start < t_.size();
       r = nextBacktickRun(t_, r.end)) {
    runs_.emplace_back(r.end - r.start, r.start);
  }
  std::sort(runs_.begin(), runs_.end());
}

void InlineRenderer::buildSpans() {
  if (spansBuilt_) {
    return;
  }
  // The code spans of the whole text, found left to right as rendering finds them, so the
  // searches for emphasis closers and brackets can step over the markers inside them. Each
  // opener's closer comes from codeCloser, which mostly finds it a few bytes on without the
  // index of every run.
  spansBuilt_ = true;
  spans_.clear();
  std::size_t p = 0;
  while (p < t_.size()) {
    const BacktickRun r = nextBacktickRun(t_, p);
    if (r.start == t_.size()) {
      break;
    }
    const std::size_t len = r.end - r.start;
    std::size_t close = escapedAt(t_, r.start) ? kNone : codeCloser(r.start, len);
    if (close == kNone) {
      p = r.end;
      continue;
    }
    p = close + len;
    spans_.emplace_back(r.start, p);
  }
}

bool InlineRenderer::inCode(std::size_t pos) const {
  if (spans_.empty()) {
    return false;
  }
  auto it = std::upper_bound(spans_.begin(), spans_.end(), std::make_pair(pos, kNone));
  return it != spans_.begin() && pos < std::prev(it)->second;
}

std::size_t InlineRenderer::codeCloser(std::size_t at, std::size_t len) {
  if (!runsBuilt_) {
    // Most spans close at the next run of their length, a few bytes on: that is looked for
    // first, within a fixed budget, so most texts never build the index. The answer is the
    // index's: the first whole run of len backticks that starts after the opener's run.
    constexpr std::size_t kBudget = 256;
    const char* t = t_.data();
    std::size_t n = t_.size();
    std::size_t limit = std::min(n, at + kBudget);
    std::size_t p = at;
    while (p < limit && t[p] == '`') {
      ++p;
    }
    while (p < limit) {
      std::size_t s = p + findByte(t + p, limit - p, '`');
      if (s == limit) {
        p = limit;
        break;
      }
      std::size_t k = s;
      while (k < limit && t[k] == '`') {
        ++k;
      }
      if (k == limit && limit < n) {
        break;  // the run may go on past the budget
      }
      if (k - s == len) {
        return s;
      }
      p = k;
    }
    if (p >= n) {
      return kNone;  // the text ends with no run of the length
    }
  }
  buildRuns();
  auto it = std::lower_bound(runs_.begin(), runs_.end(), std::make_pair(len, at + len));
  if (it == runs_.end() || it->first != len) {
    return kNone;
  }
  return it->second;
}

InlineRenderer::Step InlineRenderer::tryCode(std::size_t i, std::size_t e, std::size_t run) {
  std::size_t k = i;
  while (k < e && t_[k] == '`') {
    ++k;
  }
  std::size_t len = k - i;
  std::size_t close = codeCloser(i, len);
  if (close == kNone || close + len > e) {
    return {false, len};
  }
  flush(run, i);
  std::string_view code = trimSpace(t_.substr(k, close - k));
  if (!code.empty()) {
    out_.append("<code>");
    writeEscaped(out_, code, t_);
    out_.append("</code>");
  }
  return {true, close + len};
}

bool InlineRenderer::inAtom(std::size_t q, std::size_t runEnd, std::size_t from,
                            std::size_t& resume) {
  // An atom holding q begins in [from, q) with one of these bytes ('[' of a link, '<', the ':'
  // of a bare address): without one there, the atoms need not be found at all.
  if (!atomsBuilt_) {
    using AtomMark = ByteSet<'[', '<', ':'>;
    const char* t = t_.data();
    std::size_t k = from;
    for (;; ++k) {
      k += findFirst<AtomMark>(t + k, q - k, t_);
      if (k == q) {
        return false;
      }
      // ":" begins an atom only as the end of "http", "https" or "ftp".
      if (t[k] != ':' || (k > 0 && ((t[k - 1] | 0x20) == 'p' || (t[k - 1] | 0x20) == 's'))) {
        break;
      }
    }
    buildAtoms();
  }
  const Atom* a = atomAround(q, runEnd, from);
  if (a == nullptr) {
    return false;
  }
  resume = a->bare ? runEnd : a->end;  // a later run may still end a bare address
  return true;
}

std::size_t InlineRenderer::scanCloser(Closer kind, std::size_t from, std::size_t* runEnd) {
  char c = closerMarker(kind);
  std::size_t need = closerLength(kind);
  const char* t = t_.data();
  std::size_t n = t_.size();
  std::size_t p = from;
  if (need <= 2 && kind != Closer::del) {
    // A run of markers is taken whole: a single marker closes only as a lone one or within a run
    // of three or more, a double one only as a run of two or more, so "*a **b** c*" nests. The
    // run's start is returned; the caller picks its markers once it knows where its text ends.
    while (p < n) {
      std::size_t at = p + findByte(t + p, n - p, c);
      if (at == n) {
        return kNone;
      }
      std::size_t r = at + 1;
      while (r < n && t[r] == c) {
        ++r;
      }
      p = r;
      if (inCode(at)) {
        continue;
      }
      std::size_t q = at > 0 && t[at - 1] == '\\' ? at + 1 : at;  // the first marker escaped
      std::size_t runLen = r - q;
      if (runLen > 0 && q > 0 && !isSpace(t[q - 1]) && runLen != 3 - need &&
          !inAtom(at, r, from, p)) {
        *runEnd = r;
        return q;
      }
    }
    return kNone;
  }
  while (p < n) {
    std::size_t q = p + findByte(t + p, n - p, c);
    if (q == n) {
      return kNone;
    }
    p = q + 1;
    bool ok = !inCode(q) && q > 0 && !isSpace(t[q - 1]) && q + need <= n;
    for (std::size_t k = 1; ok && k < need; ++k) {
      ok = t[q + k] == c;
    }
    if (ok && need == 1 && t[q - 1] == '\\') {
      ok = false;
    }
    if (ok && !inAtom(q, q + need, from, p)) {
      return q;
    }
  }
  return kNone;
}

void InlineRenderer::buildAtoms() {
  if (atomsBuilt_) {
    return;
  }
  atomsBuilt_ = true;
  atoms_.clear();
  innerAtoms_.clear();
  scanAtoms(0, t_.size(), false, atoms_);
}

void InlineRenderer::scanAtoms(std::size_t b, std::size_t e, bool inLink, std::vector<Atom>& into) {
  // The constructs as rendering meets them from b, with the same matchers, each stepped over
  // whole; emphasis markers are passed over as text.
  const char* t = t_.data();
  std::size_t run = b;
  std::size_t i = b;
  while (i < e) {
    i += findFirst<AtomStart>(t + i, e - i, t_);
    if (i == e) {
      break;
    }
    std::size_t next = kNone;  // where a construct starting at i ends
    switch (t[i]) {
      case '\\':
        if (i + 1 < e && (t[i + 1] == '\n' || isEscapable(t[i + 1]))) {
          next = i + 2;
        }
        break;
      case '`': {
        std::size_t len = markRunEnd(t_.substr(0, e), i, '`') - i;
        std::size_t close = codeCloser(i, len);
        if (close == kNone || close + len > e) {
          i += len;
          continue;
        }
        next = close + len;
        break;
      }
      case '[':
      case '!': {
        bool image = t[i] == '!';
        if ((image && (i + 1 >= e || t[i + 1] != '[')) || (inLink && !image)) {
          break;
        }
        if (std::optional<LinkMatch> m = matchLink(i, e, image)) {
          into.push_back({i, m->end, false});
          if (!image) {
            scanAtoms(m->open + 1, m->close, true, innerAtoms_);
          }
          next = m->end;
        }
        break;
      }
      case '<':
        if (std::optional<AngleMatch> m = matchAngle(i, e)) {
          into.push_back({i, m->end, false});
          next = m->end;
        }
        break;
      case ':':
        if (!inLink) {
          if (auto m = matchBareLink(i, b, e, run)) {
            into.push_back({m->first, m->second, true});
            next = m->second;
          }
        }
        break;
      default:  // '&'
        if (std::size_t len = scanEntity(t_.substr(0, e), i); len != 0) {
          next = i + len;
        }
        break;
    }
    if (next == kNone) {
      ++i;
    } else {
      run = i = next;
    }
  }
}

const InlineRenderer::Atom* InlineRenderer::atomAround(std::size_t q, std::size_t runEnd,
                                                       std::size_t from) const {
  auto holding = [q](const std::vector<Atom>& atoms) -> const Atom* {
    auto it = std::upper_bound(atoms.begin(), atoms.end(), q,
                               [](std::size_t x, const Atom& a) { return x < a.start; });
    if (it == atoms.begin() || q >= std::prev(it)->end) {
      return nullptr;
    }
    return &*std::prev(it);
  };
  const Atom* a = holding(atoms_);
  if (a != nullptr && a->start < from) {
    a = holding(innerAtoms_);  // the opener stands in this link's text
  }
  if (a == nullptr || a->start < from || (a->bare && runEnd >= a->end)) {
    return nullptr;
  }
  return a;
}

std::size_t InlineRenderer::findCloser(Closer kind, std::size_t from, std::size_t* runEnd) {
  // The first candidate at or after from depends only on the text, so one answer serves every
  // search that starts between its start and the candidate.
  Memo& m = closers_[static_cast<std::size_t>(kind)];
  if (!(m.from != kNone && m.from <= from && from <= m.at)) {
    buildSpans();
    m.from = from;
    m.end = kNone;
    m.at = scanCloser(kind, from, &m.end);
  }
  if (runEnd != nullptr) {
    *runEnd = m.end;
  }
  return m.at;
}

InlineRenderer::Step InlineRenderer::tryEmphasis(std::size_t i, std::size_t e, int depth,
                                                 bool inLink, std::size_t run) {
  char c = t_[i];
  std::size_t k = i;
  while (k < e && t_[k] == c) {
    ++k;
  }
  std::size_t len = k - i;
  if (len >= 4) {
    return {false, len - 3};  // only the last three of a long run may open
  }
  if (k >= e || isSpace(t_[k])) {
    return {false, len};
  }
  std::size_t q = closerFor(emphasisCloser(c, len), k, e);
  std::size_t inner = k;
  if (q == kNone && len == 3) {
    // No run of three closes it: the marker whose closer comes later is the outer element, so
    // "***a** b*" is em around strong and "***a* b**" strong around em.
    std::size_t q1 = closerFor(emphasisCloser(c, 1), k, e);
    std::size_t q2 = q1 == kNone ? kNone : closerFor(emphasisCloser(c, 2), k, e);
    if (q2 != kNone && q1 > q2) {
      q = q1;
      len = 1;
    } else if (q2 != kNone && q2 > q1) {
      q = q2;
      len = 2;
    }
    inner = i + len;
  }
  if (q == kNone) {
    return {false, 1};
  }
  flush(run, i);
  static constexpr std::string_view kOpen[] = {"<em>", "<strong>", "<strong><em>"};
  static constexpr std::string_view kClose[] = {"</em>", "</strong>", "</em></strong>"};
  out_.append(kOpen[len - 1]);
  renderRange(inner, q, depth + 1, inLink);
  out_.append(kClose[len - 1]);
  return {true, q + len};
}

std::size_t InlineRenderer::closerFor(Closer kind, std::size_t from, std::size_t e) {
  std::size_t len = closerLength(kind);
  std::size_t runEnd = kNone;
  std::size_t q = findCloser(kind, from, &runEnd);
  if (q != kNone && len < 3) {
    // Of a closing run cut short by the end of this text, only the part inside it counts; a
    // single marker takes the last of a longer run, a double one the last two.
    std::size_t r = std::min(runEnd, e);
    std::size_t have = r > q ? r - q : 0;
    q = have < len || have == 3 - len ? kNone : r - len;
  }
  if (q == kNone || q + len > e) {
    return kNone;
  }
  if (len == 1 && q + 1 < t_.size() && !isSpace(t_[q + 1]) && !isPunct(t_[q + 1])) {
    return kNone;  // the first closer is inside a word: the opener stays text
  }
  return q;
}

InlineRenderer::Step InlineRenderer::tryStrike(std::size_t i, std::size_t e, int depth, bool inLink,
                                               std::size_t run) {
  std::size_t k = i;
  while (k < e && t_[k] == '~') {
    ++k;
  }
  if (k - i != 2 || k >= e || isSpace(t_[k])) {
    return {false, k - i};
  }
  std::size_t q = findCloser(Closer::del, k);
  if (q == kNone || q + 2 > e) {
    return {false, 2};
  }
  flush(run, i);
  out_.append("<del>");
  renderRange(k, q, depth + 1, inLink);
  out_.append("</del>");
  return {true, q + 2};
}

std::size_t InlineRenderer::bracketMatch(std::size_t open) {
  if (!bracketsBuilt_) {
    // Match every unescaped bracket of the text once, with a stack.
    bracketsBuilt_ = true;
    brCursor_ = 0;
    brOpen_.clear();
    brClose_.clear();
    brStack_.clear();
    buildSpans();
    const char* t = t_.data();
    std::size_t sp = 0;  // the first code span that ends after p
    std::size_t n = t_.size();
    for (std::size_t p = open; p < n; ++p) {
      p += findFirst<Brackets>(t + p, n - p, t_);
      if (p == n) {
        break;
      }
      while (sp < spans_.size() && spans_[sp].second <= p) {
        ++sp;
      }
      if (sp < spans_.size() && spans_[sp].first <= p) {
        p = spans_[sp].second - 1;  // brackets inside code mean nothing
        continue;
      }
      if (t[p] == '[' && !escapedAt(t_, p)) {
        brStack_.push_back(brOpen_.size());
        brOpen_.push_back(p);
        brClose_.push_back(kNone);
      } else if (t[p] == ']' && !brStack_.empty() && !escapedAt(t_, p)) {
        brClose_[brStack_.back()] = p;
        brStack_.pop_back();
      }
    }
  }
  // Brackets are met left to right, so a cursor finds each in constant time on average; a
  // look-up behind it falls back to binary search.
  std::size_t k = brCursor_;
  if (k < brOpen_.size() && brOpen_[k] <= open) {
    while (k < brOpen_.size() && brOpen_[k] < open) {
      ++k;
    }
  } else {
    k = static_cast<std::size_t>(std::lower_bound(brOpen_.begin(), brOpen_.end(), open) -
                                 brOpen_.begin());
  }
  brCursor_ = k;
  if (k == brOpen_.size() || brOpen_[k] != open) {
    return kNone;
  }
  return brClose_[k];
}

std::size_t InlineRenderer::findParen(std::size_t from) {
  if (paren_.from != kNone && paren_.from <= from && from <= paren_.at) {
    return paren_.at;
  }
  paren_.from = from;
  paren_.at = kNone;
  for (std::size_t p = from; p < t_.size();) {
    std::size_t q = p + findByte(t_.data() + p, t_.size() - p, ')');
    if (q == t_.size()) {
      break;
    }
    if (!escapedAt(t_, q)) {
      paren_.at = q;
      break;
    }
    p = q + 1;
  }
  return paren_.at;
}

std::size_t InlineRenderer::findGt(std::size_t from) {
  if (gt_.from != kNone && gt_.from <= from && from <= gt_.at) {
    return gt_.at;
  }
  gt_.from = from;
  std::size_t at =
      from < t_.size() ? from + findByte(t_.data() + from, t_.size() - from, '>') : t_.size();
  gt_.at = at == t_.size() ? kNone : at;
  return gt_.at;
}

std::size_t InlineRenderer::findCommentEnd(std::size_t from) {
  if (comment_.from != kNone && comment_.from <= from && from <= comment_.at) {
    return comment_.at;
  }
  comment_.from = from;
  std::size_t at = t_.find("-->", from);
  comment_.at = at == std::string_view::npos ? kNone : at;
  return comment_.at;
}

std::size_t InlineRenderer::collapsedPrefix(std::size_t p) {
  const char* t = t_.data();
  if (!idMarksBuilt_) {
    idMarksBuilt_ = true;
    idMarks_.clear();
    std::size_t count = 0;
    for (std::size_t q = 0; q < t_.size(); ++q) {
      if (q % kIdStride == 0) {
        idMarks_.push_back(count);
      }
      count += countsInId(t, q) ? 1 : 0;
    }
    idMarks_.push_back(count);
  }
  std::size_t q = p / kIdStride * kIdStride;
  std::size_t count = idMarks_[p / kIdStride];
  for (; q < p; ++q) {
    count += countsInId(t, q) ? 1 : 0;
  }
  return count;
}

std::ptrdiff_t InlineRenderer::idLength(std::size_t from, std::size_t to) {
  // A run cut at from is counted by collapsedPrefix(from) already, so it is added back; then the
  // runs at both ends are trimmed. An all-space range is one run trimmed twice: -1.
  auto len = static_cast<std::ptrdiff_t>(collapsedPrefix(to) - collapsedPrefix(from));
  bool lead = isIdSpace(t_[from]);
  if (lead && from > 0 && isIdSpace(t_[from - 1])) {
    ++len;
  }
  return len - (lead ? 1 : 0) - (isIdSpace(t_[to - 1]) ? 1 : 0);
}

const RefDef* InlineRenderer::lookup(std::string_view id) {
  // Only ids as long as some definition's are looked up, so bracket text that no definition
  // can match is never copied or hashed.
  if (id.empty() || refs_.empty()) {
    return nullptr;
  }
  // A long id is measured from the marks before it is copied, so nested brackets, each looked
  // up again, stay linear; a short one is normalised at once, stopping past the longest id.
  if (id.size() > kIdScanLimit) {
    std::size_t from = static_cast<std::size_t>(id.data() - t_.data());
    auto len = std::max<std::ptrdiff_t>(idLength(from, from + id.size()), 0);
    if (!refs_.hasIdUnits(static_cast<std::size_t>(len))) {
      return nullptr;
    }
  }
  if (!refs_.hasIdUnits(normalizeRefId(key_, id, refs_.maxIdUnits()))) {
    return nullptr;
  }
  return refs_.find(key_);
}

std::optional<InlineRenderer::LinkMatch> InlineRenderer::matchLink(std::size_t i, std::size_t e,
                                                                   bool image) {
  LinkMatch m;
  m.open = image ? i + 1 : i;
  m.close = bracketMatch(m.open);
  if (m.close == kNone || m.close >= e) {
    return std::nullopt;
  }
  std::string_view text = t_.substr(m.open + 1, m.close - m.open - 1);
  std::size_t after = m.close + 1;
  if (after < e && t_[after] == '(') {
    std::size_t r = findParen(after + 1);
    if (r == kNone || r >= e) {
      return std::nullopt;
    }
    splitDestination(t_.substr(after + 1, r - after - 1), m.url, m.title);
    m.end = r + 1;
  } else {
    std::string_view id = text;
    m.end = after;
    if (after < e && t_[after] == '[') {
      std::size_t c2 = bracketMatch(after);
      if (c2 == kNone || c2 >= e) {
        return std::nullopt;
      }
      if (c2 > after + 1) {
        id = t_.substr(after + 1, c2 - after - 1);
      }
      m.end = c2 + 1;
    }
    const RefDef* def = lookup(id);
    if (def == nullptr) {
      return std::nullopt;
    }
    m.url = def->url;
    m.title = def->title;
    m.reference = true;
  }
  if (m.url.empty() || (!image && text.empty())) {
    return std::nullopt;
  }
  return m;
}

InlineRenderer::Step InlineRenderer::tryLink(std::size_t i, std::size_t e, int depth, bool inLink,
                                             std::size_t run, bool image) {
  if (inLink && !image) {
    return {false, 1};
  }
  std::optional<LinkMatch> m = matchLink(i, e, image);
  if (!m) {
    return {false, 1};
  }
  flush(run, i);
  if (image) {
    out_.append("<img src=\"");
    writeHref(out_, m->url);
    out_.append("\" alt=\"");
    typo_.write(out_, t_.substr(m->open + 1, m->close - m->open - 1));
    out_.push_back('"');
    if (m->reference || !m->title.empty()) {
      out_.append(" title=\"");
      writeEscaped(out_, m->title);
      out_.push_back('"');
    }
    out_.append(" />");
  } else {
    out_.append("<a href=\"");
    writeHref(out_, m->url);
    out_.push_back('"');
    if (!m->title.empty()) {
      out_.append(" title=\"");
      writeEscaped(out_, m->title);
      out_.push_back('"');
    }
    out_.push_back('>');
    // The link text is a level of its own for emphasis: its closers are searched afresh, and the
    // outer searches' answers are kept for after it.
    std::array<Memo, kCloserKinds> outer = closers_;
    closers_.fill(Memo{});
    renderRange(m->open + 1, m->close, depth + 1, true);
    closers_ = outer;
    out_.append("</a>");
  }
  return {true, m->end};
}

void InlineRenderer::writeLinkText(std::string_view s) {
  // An address shown as text keeps the text's entity rule: only &amp; shows as "&".
  std::size_t piece = 0;
  for (std::size_t p = 0; p < s.size(); ++p) {
    if (s[p] != '&') {
      continue;
    }
    std::size_t len = scanEntity(s, p);
    if (len == 0) {
      continue;
    }
    if (p > piece) {
      typo_.write(out_, s.substr(piece, p - piece));
    }
    out_.append("&amp;");
    if (s.substr(p, len) != "&amp;") {
      out_.append(s.substr(p + 1, len - 1));
    }
    p += len - 1;
    piece = p + 1;
  }
  if (s.size() > piece) {
    typo_.write(out_, s.substr(piece));
  }
}

std::optional<InlineRenderer::AngleMatch> InlineRenderer::matchAngle(std::size_t i, std::size_t e) {
  const char* t = t_.data();
  std::size_t p = i + 1;
  // <scheme:address>
  while (p < e && (isAlnum(t[p]) || t[p] == '.' || t[p] == '+' || t[p] == '-')) {
    ++p;
  }
  std::size_t schemeLen = p - i - 1;
  if (schemeLen >= 2 && p < e && t[p] == ':') {
    std::size_t q = p + 1;
    while (q < e && !isSpace(t[q]) && t[q] != '"' && t[q] != '\'' && t[q] != '>' && t[q] != '<') {
      ++q;
    }
    if (q < e && t[q] == '>') {
      return AngleMatch{AngleMatch::address, q + 1, schemeLen};
    }
  }
  // <name@host>
  p = i + 1;
  while (p < e && (isAlnum(t[p]) || t[p] == '.' || t[p] == '+' || t[p] == '-')) {
    ++p;
  }
  if (p > i + 1 && p < e && t[p] == '@') {
    std::size_t q = p + 1;
    while (q < e && (isAlnum(t[q]) || t[q] == '.' || t[q] == '_' || t[q] == '-')) {
      ++q;
    }
    if (q > p + 1 && q < e && t[q] == '>') {
      return AngleMatch{AngleMatch::email, q + 1, 0};
    }
  }
  // Comments and tags, copied unchanged.
  if (i + 3 < e && t[i + 1] == '!' && t[i + 2] == '-' && t[i + 3] == '-') {
    std::size_t end = findCommentEnd(i + 4);
    if (end == kNone || end + 3 > e) {
      return std::nullopt;
    }
    return AngleMatch{AngleMatch::raw, end + 3, 0};
  }
  std::size_t name = i + 1 < e && t[i + 1] == '/' ? i + 2 : i + 1;
  if (name < e && isAlnum(t[name])) {
    std::size_t gt = findGt(name);
    if (gt == kNone || gt >= e) {
      return std::nullopt;
    }
    return AngleMatch{AngleMatch::raw, gt + 1, 0};
  }
  return std::nullopt;
}

InlineRenderer::Step InlineRenderer::tryAngle(std::size_t i, std::size_t e, std::size_t run) {
  std::optional<AngleMatch> m = matchAngle(i, e);
  if (!m) {
    return {false, 1};
  }
  flush(run, i);
  std::string_view inside = t_.substr(i + 1, m->end - i - 2);
  switch (m->kind) {
    case AngleMatch::address: {
      bool mail = equalsLower(t_.substr(i + 1, m->schemeLen), "mailto");
      out_.append("<a href=\"");
      writeHref(out_, inside);
      out_.append("\">");
      writeLinkText(mail ? inside.substr(m->schemeLen + 1) : inside);
      out_.append("</a>");
      break;
    }
    case AngleMatch::email:
      out_.append("<a href=\"mailto:");
      writeHref(out_, inside);
      out_.append("\">");
      writeLinkText(inside);
      out_.append("</a>");
      break;
    case AngleMatch::raw:
      out_.append(t_.substr(i, m->end - i));
      break;
  }
  return {true, m->end};
}

InlineRenderer::Step InlineRenderer::tryEntity(std::size_t i, std::size_t e, std::size_t run) {
  std::size_t len = scanEntity(t_.substr(0, e), i);
  if (len == 0) {
    return {false, 1};
  }
  flush(run, i);
  // Shown as typed: only &amp; stays a reference to "&".
  out_.append("&amp;");
  if (t_.substr(i, len) != "&amp;") {
    out_.append(t_.substr(i + 1, len - 1));
  }
  return {true, i + len};
}

int InlineRenderer::openersBefore(std::size_t pos, int kind) {
  // The cursor only moves forward (addresses are met left to right), so a whole text costs one
  // pass however many addresses it holds.
  static constexpr char kOpen[] = {'(', '[', '{'};
  static constexpr char kClose[] = {')', ']', '}'};
  if (pos < cursor_) {
    cursor_ = 0;
    open_.fill(0);
  }
  for (; cursor_ < pos; ++cursor_) {
    char ch = t_[cursor_];
    if (ch == '\n') {
      open_.fill(0);
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      if (ch == kOpen[k]) {
        ++open_[static_cast<std::size_t>(k)];
      } else if (ch == kClose[k] && open_[static_cast<std::size_t>(k)] > 0) {
        --open_[static_cast<std::size_t>(k)];
      }
    }
  }
  return open_[static_cast<std::size_t>(kind)];
}

std::optional<std::pair<std::size_t, std::size_t>> InlineRenderer::matchBareLink(std::size_t i,
                                                                                 std::size_t b,
                                                                                 std::size_t e,
                                                                                 std::size_t run) {
  std::size_t s;
  if (i >= 5 && equalsLower(t_.substr(i - 5, 5), "https")) {
    s = i - 5;
  } else if (i >= 4 && equalsLower(t_.substr(i - 4, 4), "http")) {
    s = i - 4;
  } else if (i >= 3 && equalsLower(t_.substr(i - 3, 3), "ftp")) {
    s = i - 3;
  } else {
    return std::nullopt;
  }
  if (s < run || s < b || (s > 0 && !isSpace(t_[s - 1]) && !isPunct(t_[s - 1]))) {
    return std::nullopt;
  }
  if (!(i + 3 < e && t_[i + 1] == '/' && t_[i + 2] == '/' && isAlnum(t_[i + 3]))) {
    return std::nullopt;
  }
  std::size_t end = i + 3;
  while (end < e && !isSpace(t_[end]) && t_[end] != '<') {
    ++end;
  }
  // Trailing punctuation that most likely belongs to the sentence, not the address. Bracket
  // counts are taken once and kept up to date as characters are dropped.
  static constexpr char kOpeners[] = {'(', '[', '{'};
  static constexpr char kClosers[] = {')', ']', '}'};
  int balance[3] = {0, 0, 0};
  int before[3] = {-1, -1, -1};  // unmatched openers before the address, counted when needed
  for (std::size_t k = s; k < end; ++k) {
    for (int b3 = 0; b3 < 3; ++b3) {
      balance[b3] += t_[k] == kOpeners[b3] ? 1 : t_[k] == kClosers[b3] ? -1 : 0;
    }
  }
  while (end > i + 4) {
    char c = t_[end - 1];
    if (c == '.' || c == ',') {
      --end;
    } else if (c == ';') {
      std::size_t amp = end - 1;
      while (amp > i + 4 && end - amp < 34 && (isAlnum(t_[amp - 1]) || t_[amp - 1] == '#')) {
        --amp;
      }
      if (amp > i + 4 && t_[amp - 1] == '&' && amp < end - 1) {
        break;  // ends an entity reference
      }
      --end;
    } else if (c == ')' || c == ']' || c == '}') {
      std::size_t kind = c == ')' ? 0 : c == ']' ? 1 : 2;
      // Kept when it closes an opener inside the address (a_(b)); dropped when it closes one
      // written before the address on the same line.
      if (balance[kind] + 1 > 0) {
        break;
      }
      if (before[kind] < 0) {
        before[kind] = openersBefore(s, static_cast<int>(kind));
      }
      if (before[kind] == 0) {
        break;
      }
      --before[kind];
      ++balance[kind];
      --end;
    } else {
      break;
    }
  }
  return std::make_pair(s, end);
}

InlineRenderer::Step InlineRenderer::tryBareLink(std::size_t i, std::size_t b, std::size_t e,
                                                 std::size_t run) {
  std::optional<std::pair<std::size_t, std::size_t>> m = matchBareLink(i, b, e, run);
  if (!m) {
    return {false, 1};
  }
  auto [s, end] = *m;
  flush(run, s);
  std::string_view address = t_.substr(s, end - s);
  out_.append("<a href=\"");
  writeHref(out_, address);
  out_.append("\">");
  writeLinkText(address);
  out_.append("</a>");
  return {true, end};
}

}  // namespace quenzel::markdown
