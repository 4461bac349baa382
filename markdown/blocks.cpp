// The block parser: one pass over each container's lines, trying the block kinds in the
// dialect's fixed order at every block start, and writing each block as soon as it is complete.
// Block quote and list item content is copied once, without its markers, into a per-depth scratch
// buffer and parsed again one level deeper; content deeper than the nesting bound is dropped.
// Searches for closing fences and tags are indexed or cached per container, keeping this linear.
#include <algorithm>
#include <cstring>
#include <functional>

#include "markdown/internal.h"
#include "markdown/scan.h"

namespace quenzel::markdown {

namespace {

// The tags that open an HTML block (del and ins are in the list but never open one).
constexpr std::string_view kBlockTags[] = {
    "address",    "article", "aside",  "blockquote", "canvas", "div",      "dl",     "fieldset",
    "figcaption", "figure",  "footer", "form",       "h1",     "h2",       "h3",     "h4",
    "h5",         "h6",      "header", "hgroup",     "iframe", "main",     "math",   "nav",
    "noscript",   "ol",      "output", "p",          "pre",    "progress", "script", "section",
    "style",      "table",   "ul",     "video"};
constexpr std::size_t kTagCount = std::size(kBlockTags);

// First characters (after up to three spaces) of lines that may end a paragraph.
constexpr std::array<bool, 256> kMayEndParagraph = [] {
  std::array<bool, 256> t{};
  for (char c : std::string_view("[#*-_`~:=")) {
    t[static_cast<unsigned char>(c)] = true;
  }
  return t;
}();

std::size_t lineEnd(std::string_view b, std::size_t p) {
  return findLineEnd(b, p);
}

std::size_t afterLine(std::string_view b, std::size_t e) {
  return e < b.size() ? e + 1 : b.size();
}

std::size_t nextLine(std::string_view b, std::size_t p) {
  return afterLine(b, lineEnd(b, p));
}

bool isBlank(std::string_view b, std::size_t p) {
  for (; p < b.size() && b[p] != '\n'; ++p) {
    if (b[p] != ' ' && b[p] != '\t') {
      return false;
    }
  }
  return true;
}

std::size_t skipUpTo3Spaces(std::string_view b, std::size_t p) {
  std::size_t q = p;
  while (q - p < 3 && q < b.size() && b[q] == ' ') {
    ++q;
  }
  return q;
}

// Leading white space in columns; a tab counts four.
std::size_t indentWidth(std::string_view b, std::size_t p) {
  std::size_t w = 0;
  for (; p < b.size(); ++p) {
    if (b[p] == ' ') {
      ++w;
    } else if (b[p] == '\t') {
      w += 4;
    } else {
      break;
    }
  }
  return w;
}

// Removes up to cols leading spaces, or one tab; returns where the rest of the line starts.
std::size_t stripIndent(std::string_view b, std::size_t p, std::size_t cols) {
  for (std::size_t k = 0; k < cols && p < b.size(); ++k) {
    if (b[p] == '\t') {
      return p + 1;
    }
    if (b[p] != ' ') {
      break;
    }
    ++p;
  }
  return p;
}

std::string_view trimBlank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool isAtxHeadingLine(std::string_view b, std::size_t p) {
  std::size_t k = 0;
  while (k < 7 && p + k < b.size() && b[p + k] == '#') {
    ++k;
  }
  return k >= 1 && k <= 6 && p + k < b.size() && b[p + k] == ' ';
}

bool isHr(std::string_view b, std::size_t p) {
  p = skipUpTo3Spaces(b, p);
  if (p >= b.size() || (b[p] != '*' && b[p] != '-' && b[p] != '_')) {
    return false;
  }
  char h = b[p];
  std::size_t count = 0;
  for (; p < b.size() && b[p] != '\n'; ++p) {
    if (b[p] == h) {
      ++count;
    } else if (b[p] != ' ') {
      return false;
    }
  }
  return count >= 3;
}

// An opening fence line: up to three spaces, then three or more backticks or tildes.
bool isFenceLine(std::string_view b, std::size_t p) {
  p = skipUpTo3Spaces(b, p);
  if (p >= b.size() || (b[p] != '`' && b[p] != '~')) {
    return false;
  }
  char f = b[p];
  std::size_t k = p;
  while (k < b.size() && b[k] == f) {
    ++k;
  }
  return k - p >= 3;
}

bool isDefLine(std::string_view b, std::size_t p) {
  return p + 1 < b.size() && b[p] == ':' && (b[p + 1] == ' ' || b[p + 1] == '\t');
}

// 1 for a line of "=", 2 for a line of "-", each with optional trailing spaces and a newline.
int underlineLevel(std::string_view b, std::size_t p, std::size_t e) {
  if (e >= b.size() || (b[p] != '=' && b[p] != '-')) {
    return 0;
  }
  char u = b[p];
  std::size_t k = p;
  while (k < e && b[k] == u) {
    ++k;
  }
  while (k < e && b[k] == ' ') {
    ++k;
  }
  if (k != e) {
    return 0;
  }
  return u == '=' ? 1 : 2;
}

// Where a block quote line's content starts, or kNone for another line.
std::size_t quoteContent(std::string_view b, std::size_t p) {
  p = skipUpTo3Spaces(b, p);
  if (p >= b.size() || b[p] != '>') {
    return kNone;
  }
  ++p;
  if (p < b.size() && b[p] == ' ') {
    ++p;
  }
  return p;
}

bool hasUnescapedPipe(std::string_view line) {
  for (std::size_t p = 0; p < line.size(); ++p) {
    p += findByte(line.data() + p, line.size() - p, '|');
    if (p == line.size()) {
      return false;
    }
    if (!escapedAt(line, p)) {
      return true;
    }
  }
  return false;
}

// Alignment of a delimiter cell (0 none, 1 left, 2 center, 3 right), or -1 when it is not one.
int delimiterAlign(std::string_view cell) {
  if (cell.empty()) {
    return -1;
  }
  bool left = cell.front() == ':';
  bool right = cell.size() > 1 && cell.back() == ':';
  std::size_t from = left ? 1 : 0;
  std::size_t to = cell.size() - (right ? 1 : 0);
  if (to <= from || cell.size() < 3) {
    return -1;
  }
  for (std::size_t k = from; k < to; ++k) {
    if (cell[k] != '-') {
      return -1;
    }
  }
  return left && right ? 2 : left ? 1 : right ? 3 : 0;
}

}  // namespace

// Position of the next "]:" at or after from, or kNone. memchr for the "]" runs vectorised,
// where a general substring search steps through two-byte needles one byte at a time.
std::size_t findDefinitionMark(std::string_view b, std::size_t from) {
  const char* p = b.data() + from;
  const char* end = b.data() + b.size();
  while (p < end) {
    p = static_cast<const char*>(std::memchr(p, ']', static_cast<std::size_t>(end - p)));
    if (p == nullptr || p + 1 >= end) {
      return kNone;
    }
    if (p[1] == ':') {
      return static_cast<std::size_t>(p - b.data());
    }
    ++p;
  }
  return kNone;
}

struct BlockParser::Ctx {
  std::string_view b;
  std::size_t n;
  int depth;
  std::size_t start;              // where this container's output begins, for the sibling newline
  bool tight;                     // paragraphs are written without p (a tight list item)
  bool item;                      // a list item's content: an item line ends a paragraph
  std::uint64_t htmlFailSet = 0;  // which entries of htmlFail hold a position
  std::array<std::size_t, kTagCount> htmlFail;  // no closing tag line at or after this position
  std::size_t eolPos = kNone;                   // the last line-end look-up, reused by the tries
  std::size_t eolAt = 0;

  // Whether [from, to) holds "]:", which every link reference definition does. The position of
  // the next one is cached, so a whole container costs one search.
  bool mayHoldDefinition(std::size_t from, std::size_t to) {
    if (defFrom == kNone || from < defFrom || (defAt != kNone && from > defAt)) {
      defFrom = from;
      defAt = findDefinitionMark(b, from);
    }
    return defAt != kNone && defAt < to;
  }
  std::size_t defFrom = kNone;
  std::size_t defAt = kNone;

  // End of the line starting at p; every block kind tried at one block start shares the search.
  std::size_t eol(std::size_t p) {
    if (p != eolPos) {
      eolPos = p;
      eolAt = lineEnd(b, p);
    }
    return eolAt;
  }
  std::size_t commentFrom = kNone;
  std::size_t commentAt = kNone;
  bool fencesIndexed = false;
  std::vector<std::pair<std::uint64_t, std::size_t>> fences;  // (marker key, line start)
  std::unordered_map<std::uint64_t, std::size_t> fenceFail;   // marker key -> unclosed opener
  std::size_t failedFenceScan = 0;

  // Indexes every line that could close a fence, by marker and position. Only lines holding a
  // marker character are visited.
  void indexFences() {
    fencesIndexed = true;
    for (char mark : {'`', '~'}) {
      std::size_t q = 0;
      while (q < n) {
        const void* hit = std::memchr(b.data() + q, mark, n - q);
        if (hit == nullptr) {
          break;
        }
        std::size_t s = static_cast<std::size_t>(static_cast<const char*>(hit) - b.data());
        std::size_t k = s;
        while (k < n && b[k] == mark) {
          ++k;
        }
        q = k;
        std::size_t ls = s;
        while (ls > 0 && s - ls < 3 && b[ls - 1] == ' ') {
          --ls;
        }
        if ((ls == 0 || b[ls - 1] == '\n') && k - s >= 3 && (k == n || b[k] == '\n')) {
          fences.emplace_back((static_cast<std::uint64_t>(k - s) << 1) | (mark == '~'), ls);
        }
      }
    }
    std::sort(fences.begin(), fences.end());
  }
};

void BlockParser::parseDocument(std::string_view text) {
  parseBlocks(text, 1, out_.size(), false);
}

void BlockParser::inlineText(std::string_view s) {
  if (inl_ != nullptr) {
    inl_->render(s);
  }
}

void BlockParser::inlineCell(std::string_view cell) {
  if (inl_ == nullptr) {
    return;
  }
  std::size_t at = cell.find("\\|");
  if (at == std::string_view::npos) {
    inl_->render(cell);
    return;
  }
  // Only cells holding "\|" are copied; the backslash that escapes a pipe is dropped, which
  // outside code spans gives what the escape would have given anyway.
  cellBuf_.clear();
  std::size_t from = 0;
  for (std::size_t p = at + 1; p < cell.size(); ++p) {
    if (cell[p] == '|' && cell[p - 1] == '\\' && escapedAt(cell, p)) {
      cellBuf_.append(cell.substr(from, p - 1 - from));
      from = p;
    }
  }
  cellBuf_.append(cell.substr(from));
  inl_->render(cellBuf_);
}

void BlockParser::writeHeading(int level, std::string_view text, std::string_view id) {
  char open[] = "<h0";
  open[2] = static_cast<char>('0' + level);
  out_.append(open, 3);
  if (!id.empty()) {
    out_.append(" id=\"");
    writeUniqueId(id);
    out_.push_back('"');
  }
  out_.push_back('>');
  inlineText(text);
  char close[] = "</h0>\n";
  close[3] = static_cast<char>('0' + level);
  out_.append(close, 6);
}

void BlockParser::writeParagraph(Ctx& c, std::string_view text) {
  text = trimBlank(text);
  if (text.empty() || inl_ == nullptr) {
    return;
  }
  writeBlockGap(out_, c.start);
  if (c.tight) {
    inlineText(text);
    out_.push_back('\n');
  } else {
    out_.append("<p>");
    inlineText(text);
    out_.append("</p>\n");
  }
}

int& IdTable::findOrInsert(std::string_view id, bool& inserted) {
  if ((hashes_.size() + 1) * 2 > slots_.size()) {
    grow();
  }
  std::uint64_t full = std::hash<std::string_view>{}(id);
  std::uint32_t h = static_cast<std::uint32_t>(full >> 32) | 1;
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = full & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.hash == 0) {
      if (offsets_.empty()) {
        offsets_.push_back(0);
      }
      slot.hash = h;
      slot.index = static_cast<std::uint32_t>(hashes_.size());
      hashes_.push_back(full);
      counts_.push_back(0);
      arena_.append(id);
      offsets_.push_back(arena_.size());
      inserted = true;
      return counts_.back();
    }
    if (slot.hash == h) {
      std::size_t from = offsets_[slot.index];
      if (std::string_view(arena_).substr(from, offsets_[slot.index + 1] - from) == id) {
        inserted = false;
        return counts_[slot.index];
      }
    }
  }
}

void IdTable::grow() {
  // Rebuilt from the ids in insertion order with their stored hashes: no id is hashed again.
  slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, Slot{});
  std::size_t mask = slots_.size() - 1;
  for (std::size_t k = 0; k < hashes_.size(); ++k) {
    std::size_t i = hashes_[k] & mask;
    while (slots_[i].hash != 0) {
      i = (i + 1) & mask;
    }
    slots_[i].hash = static_cast<std::uint32_t>(hashes_[k] >> 32) | 1;
    slots_[i].index = static_cast<std::uint32_t>(k);
  }
}

void BlockParser::writeUniqueId(std::string_view raw) {
  bool fresh = false;
  int& uses = ids_.findOrInsert(raw, fresh);
  if (fresh) {
    out_.append(raw);
    return;
  }
  std::string& candidate = idScratch_;
  candidate.assign(raw);
  candidate.push_back('-');
  char digits[16];
  int n = ++uses;
  std::size_t len = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (len > 0) {
    candidate.push_back(digits[--len]);
  }
  // One look-up per attempt: the insertion itself tells whether the form was taken.
  for (;;) {
    ids_.findOrInsert(candidate, fresh);
    if (fresh) {
      out_.append(candidate);
      return;
    }
    candidate.append("-1");
  }
}

void BlockParser::parseBlocks(std::string_view buf, int depth, std::size_t containerStart,
                              bool tight, bool item) {
  Ctx c;
  c.b = buf;
  c.n = buf.size();
  c.depth = depth;
  c.start = containerStart;
  c.tight = tight;
  c.item = item;
  std::size_t pos = 0;
  while (pos < c.n) {
    char ch = buf[pos];
    std::size_t next = 0;
    if (ch == '#') {
      next = parseAtxHeading(c, pos);
    }
    if (next == 0 && ch == '<') {
      next = parseHtmlBlock(c, pos);
    }
    if (next == 0 && isBlank(buf, pos)) {
      next = nextLine(buf, pos);
    }
    if (next == 0 && (ch == ' ' || ch == '\t')) {
      next = parseIndentedCode(c, pos);
    }
    if (next == 0) {
      next = parseFencedCode(c, pos);
    }
    if (next == 0 && isHr(buf, pos)) {
      if (inl_ != nullptr) {
        writeBlockGap(out_, c.start);
        out_.append("<hr />\n");
      }
      next = nextLine(buf, pos);
    }
    if (next == 0) {
      next = parseQuote(c, pos);
    }
    if (next == 0) {
      next = parseTable(c, pos);
    }
    if (next == 0) {
      ItemMarker m;
      if (scanItem(buf, pos, m)) {
        next = parseList(c, pos, m);
      }
    }
    if (next == 0) {
      next = parseDefList(c, pos);
    }
    if (next == 0) {
      next = parseRefDef(c, pos, true);
    }
    if (next == 0) {
      next = parseParagraph(c, pos);
    }
    pos = next;
  }
}

bool BlockParser::scanItem(std::string_view b, std::size_t pos, ItemMarker& m) {
  std::size_t n = b.size();
  std::size_t p = skipUpTo3Spaces(b, pos);
  if (p >= n) {
    return false;
  }
  std::size_t markEnd;
  if (b[p] == '*' || b[p] == '+' || b[p] == '-') {
    markEnd = p + 1;
    m.ordered = false;
  } else if (isDigit(b[p])) {
    std::size_t q = p;
    while (q < n && isDigit(b[q])) {
      ++q;
    }
    if (q >= n || b[q] != '.') {
      return false;
    }
    markEnd = q + 1;
    m.ordered = true;
  } else {
    return false;
  }
  if (markEnd >= n || (b[markEnd] != ' ' && b[markEnd] != '\t')) {
    return false;
  }
  m.indent = p - pos;
  m.offset = markEnd - pos + 1;
  std::size_t s = markEnd;
  while (s < n && (b[s] == ' ' || b[s] == '\t')) {
    ++s;
  }
  m.content = s;
  return true;
}

std::size_t BlockParser::parseAtxHeading(Ctx& c, std::size_t pos) {
  if (!isAtxHeadingLine(c.b, pos)) {
    return 0;
  }
  int level = 0;
  while (c.b[pos + static_cast<std::size_t>(level)] == '#') {
    ++level;
  }
  std::size_t e = c.eol(pos);
  std::size_t from = pos + static_cast<std::size_t>(level) + 1;
  std::string_view line = c.b.substr(from, e - from);
  std::string_view id;
  std::size_t next = afterLine(c.b, e);
  std::size_t open = line.find("{#");
  if (open != std::string_view::npos) {
    std::size_t close = line.find('}', open + 2);
    if (close != std::string_view::npos && close > open + 2) {
      id = line.substr(open + 2, close - open - 2);
      next = from + close + 1;  // the rest of the line starts a new block
      line = line.substr(0, open);
    }
  }
  line = trimBlank(line);
  std::size_t k = line.size();
  while (k > 0 && line[k - 1] == '#') {
    --k;
  }
  if (k < line.size() && !escapedAt(line, k)) {
    line = trimBlank(line.substr(0, k));
  }
  if ((line.empty() && id.empty()) || inl_ == nullptr) {
    return next;
  }
  writeBlockGap(out_, c.start);
  writeHeading(level, line, id);
  return next;
}

std::size_t BlockParser::parseHtmlBlock(Ctx& c, std::size_t pos) {
  std::string_view b = c.b;
  std::size_t n = c.n;
  std::size_t blockEnd;  // end of the block's last line
  std::size_t next;
  if (b.substr(pos, 4) == "<!--") {
    std::size_t at;
    if (c.commentFrom != kNone && c.commentFrom <= pos + 4 && pos + 4 <= c.commentAt) {
      at = c.commentAt;
    } else {
      std::size_t f = b.find("-->", pos + 4);
      at = f == std::string_view::npos ? kNone : f;
      c.commentFrom = pos + 4;
      c.commentAt = at;
    }
    if (at == kNone) {
      return 0;
    }
    std::size_t p = at + 3;
    while (p < n && (b[p] == ' ' || b[p] == '\t')) {
      ++p;
    }
    if (p < n && b[p] != '\n') {
      return 0;
    }
    blockEnd = p;
    next = afterLine(b, p);
  } else {
    std::size_t p = pos + 1;
    while (p < n && isAlnum(b[p])) {
      ++p;
    }
    std::string_view name = b.substr(pos + 1, p - pos - 1);
    bool boundary =
        p >= n || b[p] == ' ' || b[p] == '\t' || b[p] == '>' || b[p] == '/' || b[p] == '\n';
    if (!boundary) {
      return 0;
    }
    if (name == "hr") {
      std::size_t e = lineEnd(b, pos);
      std::string_view line = trimBlank(b.substr(pos, e - pos));
      if (line.back() != '>') {
        return 0;
      }
      blockEnd = e;
      next = afterLine(b, e);
    } else {
      std::size_t tag = 0;
      while (tag < kTagCount && kBlockTags[tag] != name) {
        ++tag;
      }
      if (tag == kTagCount || ((c.htmlFailSet >> tag & 1) != 0 && c.htmlFail[tag] <= pos)) {
        return 0;
      }
      char closing[16] = "</";
      std::memcpy(closing + 2, name.data(), name.size());
      closing[2 + name.size()] = '>';
      std::string_view close(closing, name.size() + 3);
      // The first closing tag alone on its line that has an empty line (or the end) after it.
      std::size_t from = nextLine(b, pos);
      for (;;) {
        std::size_t q = from < n ? b.find(close, from) : std::string_view::npos;
        if (q == std::string_view::npos) {
          c.htmlFail[tag] = pos;
          c.htmlFailSet |= std::uint64_t{1} << tag;
          return 0;
        }
        if (b[q - 1] == '\n') {
          std::size_t r = q + close.size();
          while (r < n && (b[r] == ' ' || b[r] == '\t')) {
            ++r;
          }
          if (r < n && b[r] == '\n' && (r + 1 >= n || isBlank(b, r + 1))) {
            blockEnd = r;
            next = r + 1;
            break;
          }
        }
        from = q + 1;
      }
    }
  }
  if (inl_ != nullptr) {
    std::string_view raw = b.substr(pos, blockEnd - pos);
    while (!raw.empty() && raw.back() == '\n') {
      raw.remove_suffix(1);
    }
    writeBlockGap(out_, c.start);
    out_.append(raw);
    out_.push_back('\n');
  }
  return next;
}

std::size_t BlockParser::parseIndentedCode(Ctx& c, std::size_t pos) {
  std::string_view b = c.b;
  auto codeStart = [&](std::size_t p) -> std::size_t {
    if (p < c.n && b[p] == '\t') {
      return p + 1;
    }
    if (c.n - p >= 4 && b.substr(p, 4) == "    ") {
      return p + 4;
    }
    return kNone;
  };
  if (codeStart(pos) == kNone) {
    return 0;
  }
  std::size_t p = pos;
  std::size_t last = pos;  // end of the last non-empty code line
  while (p < c.n) {
    if (isBlank(b, p)) {
      p = nextLine(b, p);
      continue;
    }
    if (codeStart(p) == kNone) {
      break;
    }
    last = p = nextLine(b, p);
  }
  if (inl_ != nullptr) {
    writeBlockGap(out_, c.start);
    out_.append("<pre><code>");
    for (std::size_t q = pos; q < last;) {
      std::size_t e = lineEnd(b, q);
      std::size_t s = isBlank(b, q) ? stripIndent(b, q, 4) : codeStart(q);
      writeEscaped(out_, b.substr(s, e - s));
      out_.push_back('\n');
      q = afterLine(b, e);
    }
    out_.append("</code></pre>\n");
  }
  return last;
}

std::size_t BlockParser::parseFencedCode(Ctx& c, std::size_t pos) {
  std::string_view b = c.b;
  std::size_t p = skipUpTo3Spaces(b, pos);
  if (p >= c.n || (b[p] != '`' && b[p] != '~')) {
    return 0;
  }
  char f = b[p];
  std::size_t r = p;
  while (r < c.n && b[r] == f) {
    ++r;
  }
  std::size_t len = r - p;
  if (len < 3) {
    return 0;
  }
  std::size_t e = c.eol(pos);
  std::uint64_t key = (static_cast<std::uint64_t>(len) << 1) | (f == '~');
  if (auto failed = c.fenceFail.find(key); failed != c.fenceFail.end() && failed->second <= pos) {
    return 0;  // no closing line for this marker at or after an earlier opener
  }
  std::size_t closeLine = kNone;
  if (!c.fencesIndexed) {
    // Scan forward for the closing line; the lines passed are the code block's own.
    closeLine = findClosingFence(b, afterLine(b, e), f, len);
    if (closeLine == kNone) {
      c.fenceFail[key] = pos;
      // Failed scans each run to the end; past a budget, index the closing lines once instead,
      // so many openers with distinct markers stay linear.
      c.failedFenceScan += c.n - pos;
      if (c.failedFenceScan > 4 * c.n) {
        c.indexFences();
      }
      return 0;
    }
  } else {
    auto it = std::upper_bound(c.fences.begin(), c.fences.end(), std::make_pair(key, e));
    if (it == c.fences.end() || it->first != key) {
      c.fenceFail[key] = pos;
      return 0;  // an unclosed fence is no code
    }
    closeLine = it->second;
  }
  std::string_view info = trimBlank(b.substr(r, e - r));
  if (!info.empty() && info.front() == '{') {
    std::size_t brace = info.find('}');
    info = trimBlank(info.substr(1, brace == std::string_view::npos ? info.size() - 1 : brace - 1));
  }
  std::size_t word = 0;
  while (word < info.size() && !isSpace(info[word])) {
    ++word;
  }
  info = info.substr(0, word);
  if (inl_ != nullptr) {
    writeBlockGap(out_, c.start);
    out_.append("<pre><code");
    if (!info.empty()) {
      out_.append(" class=\"language-");
      out_.append(info);
      out_.push_back('"');
    }
    out_.push_back('>');
    std::size_t from = afterLine(b, e);
    writeEscaped(out_, b.substr(from, closeLine - from));
    out_.append("</code></pre>\n");
  }
  return nextLine(b, closeLine);
}

std::size_t BlockParser::parseQuote(Ctx& c, std::size_t pos) {
  std::string_view b = c.b;
  if (quoteContent(b, pos) == kNone) {
    return 0;
  }
  std::string& buf = scratch_[static_cast<std::size_t>(c.depth)];
  // Finds the quote's extent, copying its content without markers when copy is set.
  auto scan = [&](bool copy) {
    buf.clear();
    std::size_t p = pos;
    while (p < c.n) {
      std::size_t nl = nextLine(b, p);
      std::size_t qc = quoteContent(b, p);
      if (qc != kNone) {
        if (copy) {
          buf.append(b.substr(qc, nl - qc));
        }
        p = nl;
        continue;
      }
      if (isBlank(b, p)) {
        // Empty lines belong to the quote only when another quote line follows them.
        std::size_t q = p;
        while (q < c.n && isBlank(b, q)) {
          q = nextLine(b, q);
        }
        if (q >= c.n || quoteContent(b, q) == kNone) {
          break;
        }
        if (copy) {
          buf.append(b.substr(p, q - p));
        }
        p = q;
        continue;
      }
      if (copy) {
        buf.append(b.substr(p, nl - p));  // lazy continuation
      }
      p = nl;
    }
    return p;
  };
  bool keep = c.depth + 1 <= kMaxNesting;
  std::size_t end = scan(keep && inl_ != nullptr);
  if (inl_ == nullptr) {
    // Collecting definitions: the content matters only when it can hold one.
    if (keep && c.mayHoldDefinition(pos, end)) {
      scan(true);
      parseBlocks(buf, c.depth + 1, out_.size(), false);
    }
    return end;
  }
  writeBlockGap(out_, c.start);
  out_.append("<blockquote>\n");
  if (keep) {
    parseBlocks(buf, c.depth + 1, out_.size(), false);
  }
  out_.append("</blockquote>\n");
  return end;
}

void BlockParser::splitCells(std::string_view line, std::vector<std::string_view>& cells) const {
  cells.clear();
  std::string_view s = trimBlank(line);
  if (!s.empty() && s.front() == '|') {
    s.remove_prefix(1);
  }
  if (!s.empty() && s.back() == '|' && !escapedAt(s, s.size() - 1)) {
    s.remove_suffix(1);
  }
  std::size_t start = 0;
  for (std::size_t p = 0; p < s.size(); ++p) {
    if (s[p] == '|' && !escapedAt(s, p)) {
      cells.push_back(trimBlank(s.substr(start, p - start)));
      start = p + 1;
    }
  }
  cells.push_back(trimBlank(s.substr(start)));
}

std::size_t BlockParser::parseTable(Ctx& c, std::size_t pos) {
  std::string_view b = c.b;
  std::size_t e = c.eol(pos);
  if (e >= c.n || !hasUnescapedPipe(b.substr(pos, e - pos))) {
    return 0;
  }
  std::size_t d = e + 1;
  std::size_t de = lineEnd(b, d);
  splitCells(b.substr(d, de - d), cells_);
  aligns_.clear();
  for (std::string_view cell : cells_) {
    int a = delimiterAlign(cell);
    if (a < 0) {
      return 0;
    }
    aligns_.push_back(a);
  }
  splitCells(b.substr(pos, e - pos), cells_);
  std::size_t cols = aligns_.size();
  if (cells_.size() != cols) {
    return 0;
  }
  if (inl_ != nullptr) {
    writeBlockGap(out_, c.start);
    out_.append("<table>\n<thead>\n<tr>\n");
    for (std::size_t k = 0; k < cols; ++k) {
      writeCellOpen(out_, true, aligns_[k]);
      inlineCell(cells_[k]);
      out_.append("</th>\n");
    }
    out_.append("</tr>\n</thead>\n\n<tbody>\n");
  }
  std::size_t p = afterLine(b, de);
  while (p < c.n) {
    std::size_t le = lineEnd(b, p);
    if (findByte(b.data() + p, le - p, '|') == le - p) {
      break;
    }
    if (inl_ != nullptr) {
      splitCells(b.substr(p, le - p), cells_);
      out_.append("<tr>\n");
      for (std::size_t k = 0; k < cols; ++k) {
        writeCellOpen(out_, false, aligns_[k]);
        if (k < cells_.size()) {
          inlineCell(cells_[k]);
        }
        out_.append("</td>\n");
      }
      out_.append("</tr>\n");
    }
    p = afterLine(b, le);
  }
  if (inl_ != nullptr) {
    out_.append("</tbody>\n</table>\n");
  }
  return p;
}

std::size_t BlockParser::parseList(Ctx& c, std::size_t pos, const ItemMarker& first) {
  std::string_view b = c.b;
  std::size_t n = c.n;
  bool ordered = first.ordered;
  if (inl_ != nullptr) {
    writeBlockGap(out_, c.start);
    out_.append(ordered ? "<ol>\n" : "<ul>\n");
  }
  std::size_t listStart = out_.size();
  bool keep = c.depth + 1 <= kMaxNesting;
  bool loose = false;
  ItemMarker m = first;
  std::size_t itemStart = pos;
  std::string& buf = scratch_[static_cast<std::size_t>(c.depth)];
  struct Item {
    std::size_t end = 0;      // where the item's lines end
    std::size_t sub = kNone;  // where the first nested item line is in the item's content
    bool emptyInside = false;
    bool emptyBefore = false;
    bool nextItem = false;
    ItemMarker next;
  };
  // Finds the extent of the item at itemStart, copying its content when copy is set:
  // continuation lines lose the item's indentation, lazy lines are copied as they are.
  auto scan = [&](bool copy) {
    Item it;
    buf.clear();
    std::size_t e = lineEnd(b, itemStart);
    std::size_t nl = afterLine(b, e);
    if (copy && m.content < e) {
      buf.append(b.substr(m.content, nl - m.content));
    }
    std::size_t p = nl;
    std::size_t need = std::min<std::size_t>(m.offset, 4);
    while (p < n) {
      e = lineEnd(b, p);
      nl = afterLine(b, e);
      if (isBlank(b, p)) {
        std::size_t q = nl;
        std::size_t blanks = 1;
        while (q < n && isBlank(b, q)) {
          q = nextLine(b, q);
          ++blanks;
        }
        if (q >= n) {
          break;
        }
        if (indentWidth(b, q) >= need) {
          if (copy) {
            buf.append(blanks, '\n');
          }
          if (it.sub == kNone) {
            it.emptyInside = true;
          }
          p = q;
          continue;
        }
        ItemMarker m2;
        if (scanItem(b, q, m2) && m2.ordered == ordered && !isHr(b, q)) {
          it.emptyBefore = true;
          it.nextItem = true;
          it.next = m2;
          p = q;
        }
        break;
      }
      std::size_t ind = indentWidth(b, p);
      if (ind <= m.indent) {
        ItemMarker m2;
        if (isHr(b, p)) {
          break;
        }
        if (scanItem(b, p, m2)) {
          if (m2.ordered == ordered) {
            it.nextItem = true;
            it.next = m2;
          }
          break;
        }
        if (ind == 0 && (isAtxHeadingLine(b, p) || isFenceLine(b, p))) {
          break;
        }
        if (copy) {
          buf.append(b.substr(p, nl - p));  // lazy continuation
        }
      } else {
        std::size_t s = stripIndent(b, p, m.offset);
        ItemMarker m2;
        if (it.sub == kNone && scanItem(b, s, m2) && !isHr(b, s)) {
          it.sub = buf.size();
        }
        if (copy) {
          buf.append(b.substr(s, nl - s));
        }
      }
      p = nl;
    }
    it.end = p;
    return it;
  };
  for (;;) {
    bool parse = keep;
    Item it = scan(keep && inl_ != nullptr);
    if (inl_ == nullptr && keep) {
      // Collecting definitions: the content matters only when it can hold one.
      parse = c.mayHoldDefinition(itemStart, it.end);
      if (parse) {
        it = scan(true);
      }
    }
    if (it.emptyInside || it.emptyBefore) {
      loose = true;  // from this item on
    }
    if (inl_ != nullptr) {
      if (loose && out_.size() > listStart) {
        out_.push_back('\n');
      }
      out_.append("<li>");
    }
    std::size_t liStart = out_.size();
    if (parse) {
      parseBlocks(buf, c.depth + 1, liStart, !loose, true);
    }
    if (inl_ != nullptr) {
      trimNewlines(out_, liStart);
      out_.append("</li>\n");
    }
    itemStart = it.end;
    if (!it.nextItem) {
      break;
    }
    m = it.next;
  }
  if (inl_ != nullptr) {
    out_.append(ordered ? "</ol>\n" : "</ul>\n");
  }
  return itemStart;
}

std::size_t BlockParser::parseDefList(Ctx& c, std::size_t pos) {
  std::string_view b = c.b;
  std::size_t n = c.n;
  // The first definition line after a term: directly below it or after one empty line.
  auto firstDef = [&](std::size_t term) -> std::size_t {
    std::size_t q = afterLine(b, c.eol(term));
    if (q >= n) {
      return kNone;
    }
    if (isDefLine(b, q)) {
      return q;
    }
    if (isBlank(b, q)) {
      std::size_t r = nextLine(b, q);
      if (r < n && isDefLine(b, r)) {
        return r;
      }
    }
    return kNone;
  };
  std::size_t d = firstDef(pos);
  if (d == kNone) {
    return 0;
  }
  if (inl_ != nullptr) {
    writeBlockGap(out_, c.start);
    out_.append("<dl>\n");
  }
  std::size_t term = pos;
  std::size_t p;
  for (;;) {
    std::size_t te = lineEnd(b, term);
    if (inl_ != nullptr) {
      out_.append("<dt>");
      inlineText(trimBlank(b.substr(term, te - term)));
      out_.append("</dt>\n");
    }
    p = d;
    while (p < n && isDefLine(b, p)) {
      std::size_t s = p + 2;
      std::size_t e = lineEnd(b, p);
      std::size_t nl = afterLine(b, e);
      // Indented lines below a definition continue it.
      while (nl < n && (b[nl] == ' ' || b[nl] == '\t') && !isBlank(b, nl)) {
        e = lineEnd(b, nl);
        nl = afterLine(b, e);
      }
      if (inl_ != nullptr) {
        out_.append("<dd>");
        inlineText(trimBlank(b.substr(s, e - s)));
        out_.append("</dd>\n");
      }
      p = nl;
      if (p < n && isBlank(b, p)) {
        std::size_t q = nextLine(b, p);
        if (q < n && isDefLine(b, q)) {
          p = q;
        }
      }
    }
    std::size_t t2 = p < n && isBlank(b, p) ? nextLine(b, p) : p;
    if (t2 < n && !isBlank(b, t2) && !isDefLine(b, t2)) {
      std::size_t d2 = firstDef(t2);
      if (d2 != kNone) {
        term = t2;
        d = d2;
        continue;
      }
    }
    break;
  }
  if (inl_ != nullptr) {
    out_.append("</dl>\n");
  }
  return p;
}

std::size_t BlockParser::parseRefDef(Ctx& c, std::size_t pos, bool store) {
  std::string_view b = c.b;
  std::size_t p = skipUpTo3Spaces(b, pos);
  if (p >= c.n || b[p] != '[') {
    return 0;
  }
  std::size_t e = c.eol(pos);
  std::size_t close = b.substr(0, e).find(']', p + 1);
  if (close == std::string_view::npos || close >= e || close == p + 1 || close + 1 >= e ||
      b[close + 1] != ':') {
    return 0;
  }
  std::string_view id = b.substr(p + 1, close - p - 1);
  std::size_t q = close + 2;
  while (q < e && (b[q] == ' ' || b[q] == '\t')) {
    ++q;
  }
  std::string_view url;
  if (q < e && b[q] == '<') {
    std::size_t gt = b.find('>', q + 1);
    if (gt == std::string_view::npos || gt >= e) {
      return 0;
    }
    url = b.substr(q + 1, gt - q - 1);
    q = gt + 1;
  } else {
    std::size_t r = q;
    while (r < e && !isSpace(b[r])) {
      ++r;
    }
    url = b.substr(q, r - q);
    q = r;
  }
  if (url.empty()) {
    return 0;
  }
  while (q < e && (b[q] == ' ' || b[q] == '\t')) {
    ++q;
  }
  std::string_view title;
  bool hasTitle = false;
  std::size_t end = afterLine(b, e);
  auto closerFor = [](char o) { return o == '(' ? ')' : o; };
  if (q < e) {
    std::string_view rest = trimBlank(b.substr(q, e - q));
    char o = rest.front();
    if (rest.size() < 2 || (o != '"' && o != '\'' && o != '(') || rest.back() != closerFor(o)) {
      return 0;
    }
    title = rest.substr(1, rest.size() - 2);
    hasTitle = true;
  } else if (end < c.n) {
    // A title may stand alone on the next line.
    std::size_t e2 = lineEnd(b, end);
    std::string_view next = trimBlank(b.substr(end, e2 - end));
    if (next.size() >= 2 && (next.front() == '"' || next.front() == '\'' || next.front() == '(') &&
        next.back() == closerFor(next.front())) {
      title = next.substr(1, next.size() - 2);
      hasTitle = true;
      end = afterLine(b, e2);
    }
  }
  if (store && inl_ == nullptr) {
    std::string key(id);
    for (char& ch : key) {
      ch = toLower(ch);
    }
    RefDef& def = refs_[key];
    def.url.assign(url);
    def.title.assign(title);
    def.hasTitle = hasTitle;
  }
  return end;
}

std::size_t BlockParser::parseParagraph(Ctx& c, std::size_t pos) {
  std::string_view b = c.b;
  std::size_t lastLine = pos;
  std::size_t end = c.eol(pos);
  std::size_t p = afterLine(b, end);
  while (p < c.n) {
    std::size_t e = lineEnd(b, p);
    if (isBlank(b, p)) {
      break;
    }
    std::size_t s = skipUpTo3Spaces(b, p);
    if (s < e && kMayEndParagraph[static_cast<unsigned char>(b[s])]) {
      if (int level = underlineLevel(b, p, e); level != 0) {
        // Only the last text line becomes the heading.
        if (lastLine > pos) {
          writeParagraph(c, b.substr(pos, lastLine - 1 - pos));
        }
        if (inl_ != nullptr) {
          std::string_view text = trimBlank(b.substr(lastLine, lineEnd(b, lastLine) - lastLine));
          writeBlockGap(out_, c.start);
          writeHeading(level, text, {});
        }
        return e + 1;
      }
      if (isAtxHeadingLine(b, p) || isHr(b, p) || isFenceLine(b, p) ||
          parseRefDef(c, p, false) != 0) {
        break;
      }
      if (isDefLine(b, p)) {
        if (lastLine > pos) {
          // The line above the definition is its term.
          end = lastLine - 1;
          p = lastLine;
        }
        break;
      }
    }
    ItemMarker m;
    if (c.item && scanItem(b, p, m)) {
      break;  // in a list item, a nested list may follow the text directly
    }
    lastLine = p;
    end = e;
    p = afterLine(b, e);
  }
  writeParagraph(c, b.substr(pos, end - pos));
  return p;
}

}  // namespace quenzel::markdown
