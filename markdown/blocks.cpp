// The block parser: one pass over each container's lines, trying the block kinds in the
// dialect's fixed order at every block start, and reporting each block to its sink as soon as
// it is complete; it writes nothing itself. Block quote and list item content is copied once,
// without its markers, into a per-depth scratch buffer and parsed again one level deeper.
// Searches for closing fences and tags are indexed or cached per container, keeping this linear.
#include <algorithm>
#include <cstring>
#include <optional>

#include "markdown/block_log.h"
#include "markdown/block_parser.h"
#include "markdown/definitions.h"
#include "markdown/html_writer.h"
#include "markdown/internal.h"
#include "markdown/lines.h"
#include "markdown/scan.h"

namespace quenzel::markdown {

namespace {

// The tags that open an HTML block. The dialect's list of them also names del and ins, which
// never open one, so they are not here.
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

// The spaces and tabs a line starts with, read once for the tests that look at them.
struct Indent {
  std::size_t end = 0;    // where they end: the line's first other byte, or where it ends
  std::size_t width = 0;  // in columns; a tab counts four
  bool tab = false;       // a tab among them
};

Indent readIndent(std::string_view b, std::size_t p) {
  Indent in;
  for (; p < b.size(); ++p) {
    if (b[p] == ' ') {
      ++in.width;
    } else if (b[p] == '\t') {
      in.width += 4;
      in.tab = true;
    } else {
      break;
    }
  }
  in.end = p;
  return in;
}

// Leading white space in columns; a tab counts four.
std::size_t indentWidth(std::string_view b, std::size_t p) {
  return readIndent(b, p).width;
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

// The alignment a delimiter cell sets, or nullopt when the cell is not one.
std::optional<Align> scanDelimiterCell(std::string_view cell) {
  if (cell.empty()) {
    return std::nullopt;
  }
  bool left = cell.front() == ':';
  bool right = cell.size() > 1 && cell.back() == ':';
  std::size_t from = left ? 1 : 0;
  std::size_t to = cell.size() - (right ? 1 : 0);
  if (to <= from || cell.size() < 3) {
    return std::nullopt;
  }
  for (std::size_t k = from; k < to; ++k) {
    if (cell[k] != '-') {
      return std::nullopt;
    }
  }
  return left && right ? Align::center : left ? Align::left : right ? Align::right : Align::none;
}

// The block kinds a line may start, by its first character after up to three spaces.
enum LeadKind : std::uint8_t {
  kLeadFence = 1,
  kLeadBreak = 2,
  kLeadQuote = 4,
  kLeadItem = 8,
  kLeadDefinition = 16,
};
constexpr std::array<std::uint8_t, 256> kLeadKinds = [] {
  std::array<std::uint8_t, 256> t{};
  t['`'] = t['~'] = kLeadFence;
  t['_'] = kLeadBreak;
  t['*'] = t['-'] = kLeadBreak | kLeadItem;
  t['+'] = kLeadItem;
  for (char d = '0'; d <= '9'; ++d) {
    t[static_cast<unsigned char>(d)] = kLeadItem;
  }
  t['>'] = kLeadQuote;
  t['['] = kLeadDefinition;
  return t;
}();

// A fence marker run's key: its length and its character, which a closing run must repeat.
std::uint64_t fenceKey(char mark, std::size_t len) {
  return (static_cast<std::uint64_t>(len) << 1) | (mark == '~' ? 1 : 0);
}

}  // namespace

// One container's lines, and the look-ups that every block kind tried at one block start shares.
struct Container {
  std::string_view text;  // the container's content, its markers removed
  std::size_t size;       // text.size()
  int depth;
  bool item;                      // a list item's content: an item line ends a paragraph
  std::uint64_t htmlFailSet = 0;  // which entries of htmlFail hold a position
  std::array<std::size_t, kTagCount> htmlFail;  // no closing tag line at or after this position
  std::size_t eolPos = kNone;                   // the last line-end look-up, reused by the tries
  std::size_t eolAt = 0;

  // End of the line starting at p; every block kind tried at one block start shares the search.
  std::size_t eol(std::size_t p) {
    if (p != eolPos) {
      eolPos = p;
      eolAt = lineEnd(text, p);
    }
    return eolAt;
  }
  std::size_t commentFrom = kNone;
  std::size_t commentAt = kNone;
  bool fencesIndexed = false;
  std::vector<std::pair<std::uint64_t, std::size_t>> fences;  // (fenceKey, line start)
  std::unordered_map<std::uint64_t, std::size_t> fenceFail;   // fenceKey -> unclosed opener
  std::size_t failedFenceScan = 0;

  // Indexes every line that could close a fence, by marker and position. Only lines holding a
  // marker character are visited.
  void indexFences() {
    fencesIndexed = true;
    for (char mark : {'`', '~'}) {
      std::size_t q = 0;
      while (q < size) {
        std::size_t s = q + findByte(text.data() + q, size - q, mark);
        if (s == size) {
          break;
        }
        q = markRunEnd(text, s, mark);
        if (std::size_t ls = fenceLineStart(text, 0, s, q); q - s >= 3 && ls != kNone) {
          fences.emplace_back(fenceKey(mark, q - s), ls);
        }
      }
    }
    std::sort(fences.begin(), fences.end());
  }
};

// A container's content as it is copied from the text it stands in, and, when an origin is
// given, the record of where each piece came from in the document.
class ContentCopy {
 public:
  // Copies lines of from into to, emptied first. fromOrigin: where from came from (null when from
  // is the document itself); origin: where to record the pieces (null: not recorded).
  ContentCopy(std::string& to, std::string_view from, const ContentOrigin* fromOrigin,
              ContentOrigin* origin)
      : to_(to), from_(from), fromOrigin_(fromOrigin), origin_(origin) {
    to_.clear();
    if (origin_ != nullptr) {
      origin_->clear();
    }
  }

  // Appends from[at, end).
  void copy(std::size_t at, std::size_t end) {
    if (end == at) {
      return;
    }
    to_.append(from_.substr(at, end - at));
    if (origin_ != nullptr) {
      const char* source = fromOrigin_ != nullptr ? fromOrigin_->find(at, end) : from_.data() + at;
      origin_->add(to_.size(), source != nullptr ? source + (end - at) : nullptr);
    }
  }
  // Appends count line ends that stand for empty lines.
  void newlines(std::size_t count) {
    to_.append(count, '\n');
    if (origin_ != nullptr) {
      origin_->add(to_.size(), nullptr);
    }
  }
  // Drops what was copied past the first size bytes, at the end of a piece.
  void truncate(std::size_t size) {
    to_.resize(size);
    if (origin_ != nullptr) {
      origin_->truncate(size);
    }
  }
  std::string_view text() const { return to_; }

 private:
  std::string& to_;
  std::string_view from_;
  const ContentOrigin* fromOrigin_;
  ContentOrigin* origin_;
};

namespace {

// Reads a list item marker at the line starting at pos; nullopt when the line holds none.
std::optional<ItemMarker> scanListMarker(std::string_view b, std::size_t pos) {
  std::size_t n = b.size();
  std::size_t p = skipUpTo3Spaces(b, pos);
  if (p >= n) {
    return std::nullopt;
  }
  ItemMarker m;
  std::size_t markEnd;
  if (b[p] == '*' || b[p] == '+' || b[p] == '-') {
    markEnd = p + 1;
    m.kind = ListKind::bullet;
  } else if (isDigit(b[p])) {
    std::size_t q = p;
    while (q < n && isDigit(b[q])) {
      ++q;
    }
    if (q >= n || b[q] != '.') {
      return std::nullopt;
    }
    markEnd = q + 1;
    m.kind = ListKind::ordered;
  } else {
    return std::nullopt;
  }
  if (markEnd >= n || (b[markEnd] != ' ' && b[markEnd] != '\t')) {
    return std::nullopt;
  }
  m.indent = p - pos;
  m.offset = markEnd - pos + 1;
  std::size_t s = markEnd;
  while (s < n && (b[s] == ' ' || b[s] == '\t')) {
    ++s;
  }
  m.content = s;
  return m;
}

// Where the block quote whose first line starts at pos ends. Appends its content without
// markers to content when that is not null.
std::size_t scanQuote(std::string_view b, std::size_t pos, ContentCopy* content) {
  std::size_t n = b.size();
  std::size_t p = pos;
  while (p < n) {
    std::size_t nl = nextLine(b, p);
    std::size_t qc = quoteContent(b, p);
    if (qc != kNone) {
      if (content != nullptr) {
        content->copy(qc, nl);
      }
      p = nl;
      continue;
    }
    if (isBlank(b, p)) {
      // Empty lines belong to the quote only when another quote line follows them.
      std::size_t q = p;
      while (q < n && isBlank(b, q)) {
        q = nextLine(b, q);
      }
      if (q >= n || quoteContent(b, q) == kNone) {
        break;
      }
      if (content != nullptr) {
        content->copy(p, q);
      }
      p = q;
      continue;
    }
    if (content != nullptr) {
      content->copy(p, nl);  // lazy continuation
    }
    p = nl;
  }
  return p;
}

// A list item's extent, as scanListItem finds it.
struct ItemExtent {
  std::size_t end = 0;             // where the item's lines end
  bool emptyInside = false;        // an empty line inside, before any nested item line
  bool emptyBefore = false;        // an empty line between this item and the next
  std::optional<ItemMarker> next;  // the next item of the same list, when one follows
};

// The marker run at the start of line (after up to three spaces) when it opens a code fence:
// three or more backticks or tildes. An empty view when the line opens none.
std::string_view fenceRun(std::string_view line) {
  std::size_t p = skipUpTo3Spaces(line, 0);
  if (p >= line.size() || (line[p] != '`' && line[p] != '~')) {
    return {};
  }
  std::size_t k = markRunEnd(line, p, line[p]);
  return k - p >= 3 ? line.substr(p, k - p) : std::string_view();
}

// True when line (one line, its newline included or not) closes a fence opened by run.
bool closesFence(std::string_view line, std::string_view run) {
  std::size_t p = skipUpTo3Spaces(line, 0);
  if (p >= line.size() || line[p] != run.front()) {
    return false;
  }
  std::size_t k = markRunEnd(line, p, run.front());
  return k - p == run.size() && fenceLineStart(line, 0, p, k) != kNone;
}

// A code fence open in a list item's content as it is copied. Its lines lose no more spaces
// than its opening line did, so code indented less than the item's text keeps its relative
// indentation; should no line close it, its lines are copied again the usual way.
struct ItemFence {
  std::string_view run;         // the opening marker run, in the source
  std::size_t strip = 0;        // spaces its lines lose at most
  std::size_t contentFrom = 0;  // where the line after the opening one starts in the content
  std::size_t sourceFrom = 0;   // and in the source
};

// Finds the extent of the list item whose marker line, read as m, starts at start. Appends its
// content to content when that is not null: continuation lines lose the item's indentation, lazy
// lines are copied as they are.
ItemExtent scanListItem(std::string_view b, std::size_t start, const ItemMarker& m,
                        ContentCopy* content) {
  std::size_t n = b.size();
  ItemExtent it;
  bool nested = false;     // a nested item line was seen
  ItemFence fence;         // its run is empty while no fence is open
  std::size_t copied = 0;  // where the lines copied so far end in the source
  // Copies the line [from, nl) of the source, which lost removed spaces of its indentation, and
  // follows the fences the content opens and closes.
  auto copy = [&](std::size_t from, std::size_t nl, std::size_t removed) {
    std::size_t at = content->text().size();
    content->copy(from, nl);
    copied = nl;
    std::string_view line = content->text().substr(at);
    if (!fence.run.empty()) {
      if (closesFence(line, fence.run)) {
        fence = ItemFence{};
      }
    } else if (std::string_view run = fenceRun(line); !run.empty()) {
      fence =
          ItemFence{b.substr(from + static_cast<std::size_t>(run.data() - line.data()), run.size()),
                    std::min(removed, m.offset), content->text().size(), nl};
    }
  };
  std::size_t e = lineEnd(b, start);
  std::size_t nl = afterLine(b, e);
  if (content != nullptr && m.content < e) {
    copy(m.content, nl, m.offset);
  }
  std::size_t p = nl;
  std::size_t need = std::min<std::size_t>(m.offset, 4);
  while (p < n) {
    e = lineEnd(b, p);
    nl = afterLine(b, e);
    Indent in = readIndent(b, p);
    if (in.end == e) {  // an empty line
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
        if (content != nullptr) {
          content->newlines(blanks);
        }
        if (!nested) {
          it.emptyInside = true;
        }
        p = q;
        continue;
      }
      std::optional<ItemMarker> m2 = scanListMarker(b, q);
      if (m2 && m2->kind == m.kind && !isHr(b, q)) {
        it.emptyBefore = true;
        it.next = m2;
        p = q;
      }
      break;
    }
    std::size_t ind = in.width;
    if (ind <= m.indent) {
      if (isHr(b, p)) {
        break;
      }
      if (std::optional<ItemMarker> m2 = scanListMarker(b, p)) {
        if (m2->kind == m.kind) {
          it.next = m2;
        }
        break;
      }
      if (ind == 0 && (isAtxHeadingLine(b, p) || isFenceLine(b, p))) {
        break;
      }
      if (content != nullptr) {
        copy(p, nl, m.offset);  // lazy continuation
      }
    } else {
      // Without a tab, stripping takes the spaces up to the count (stripIndent's answer).
      auto strip = [&](std::size_t cols) {
        return in.tab ? stripIndent(b, p, cols) : p + std::min(cols, in.end - p);
      };
      std::size_t s = strip(m.offset);
      if (!nested && scanListMarker(b, s) && !isHr(b, s)) {
        nested = true;
      }
      if (content != nullptr) {
        if (!fence.run.empty() && fence.strip < m.offset) {
          s = strip(fence.strip);
        }
        bool spaces = !in.tab || b.substr(p, s - p).find('\t') == std::string_view::npos;
        copy(s, nl, spaces ? s - p : m.offset);
      }
    }
    p = nl;
  }
  if (!fence.run.empty() && fence.strip < m.offset) {
    // The fence never closed, so its lines are no code: copied again as other lines are.
    content->truncate(fence.contentFrom);
    for (std::size_t q = fence.sourceFrom; q < copied; q = nextLine(b, q)) {
      if (isBlank(b, q)) {
        content->newlines(1);
      } else {
        std::size_t s = indentWidth(b, q) <= m.indent ? q : stripIndent(b, q, m.offset);
        content->copy(s, nextLine(b, q));
      }
    }
  }
  it.end = p;
  return it;
}

// Where the code of an indented code line starting at p begins (after one tab or four spaces),
// or kNone when the line is not indented so far.
std::size_t indentedCodeStart(std::string_view b, std::size_t p) {
  if (p < b.size() && b[p] == '\t') {
    return p + 1;
  }
  if (b.size() - p >= 4 && b.substr(p, 4) == "    ") {
    return p + 4;
  }
  return kNone;
}

// The first definition line after the term line at term: directly below it or after one empty
// line; kNone when there is none.
std::size_t firstDefinitionLine(Container& c, std::size_t term) {
  std::string_view b = c.text;
  std::size_t q = afterLine(b, c.eol(term));
  if (q >= c.size) {
    return kNone;
  }
  if (isDefLine(b, q)) {
    return q;
  }
  if (isBlank(b, q)) {
    std::size_t r = nextLine(b, q);
    if (r < c.size && isDefLine(b, r)) {
      return r;
    }
  }
  return kNone;
}

// Splits a table line into trimmed cells; optional outer pipes, an escaped pipe splits nothing.
void splitCells(std::string_view line, std::vector<std::string_view>& cells) {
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

}  // namespace

template <BlockSink Sink>
ContentCopy BlockParser<Sink>::contentOf(const Container& c) {
  auto d = static_cast<std::size_t>(c.depth);
  if constexpr (Sink::kWantsDocumentViews) {
    return ContentCopy(scratch_[d], c.text, d > 1 ? &origins_[d - 1] : nullptr, &origins_[d]);
  }
  return ContentCopy(scratch_[d], c.text, nullptr, nullptr);
}

template <BlockSink Sink>
std::string_view BlockParser<Sink>::inDocument(const Container& c, std::string_view text) const {
  if constexpr (Sink::kWantsDocumentViews) {
    if (c.depth > 1 && !text.empty() && liesIn(text, c.text)) {
      auto from = static_cast<std::size_t>(text.data() - c.text.data());
      const ContentOrigin& origin = origins_[static_cast<std::size_t>(c.depth) - 1];
      if (const char* at = origin.find(from, from + text.size()); at != nullptr) {
        return std::string_view(at, text.size());
      }
    }
  }
  return text;
}

template <BlockSink Sink>
void BlockParser<Sink>::reportParagraph(const Container& c, std::string_view text,
                                        bool plainLineEnds) {
  text = trimBlank(text);
  if (!text.empty()) {
    sink_.paragraph(inDocument(c, text), plainLineEnds);
  }
}

template <BlockSink Sink>
std::string_view BlockParser<Sink>::cellText(std::string_view cell) {
  std::size_t at = cell.find("\\|");
  if (at == std::string_view::npos) {
    return cell;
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
  return cellBuf_;
}

template <BlockSink Sink>
void BlockParser<Sink>::reportRow(const Container& c, std::size_t cols, bool header) {
  sink_.beginRow(header);
  for (std::size_t k = 0; k < cols; ++k) {
    sink_.cell(k < cells_.size() ? inDocument(c, cellText(cells_[k])) : std::string_view(),
               aligns_[k], header);
  }
  sink_.endRow(header);
}

template <BlockSink Sink>
void BlockParser<Sink>::parseBlocks(std::string_view buf, int depth, bool item) {
  Container c;
  c.text = buf;
  c.size = buf.size();
  c.depth = depth;
  c.item = item;
  std::size_t pos = 0;
  while (pos < c.size) {
    char ch = buf[pos];
    // The block kinds that start after up to three spaces with a marker character are tried only
    // where the line's first character after those spaces is theirs, as each would find anyway.
    std::size_t s = skipUpTo3Spaces(buf, pos);
    std::uint8_t lead = s < c.size ? kLeadKinds[static_cast<unsigned char>(buf[s])] : 0;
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
    if (next == 0 && (lead & kLeadFence) != 0) {
      next = parseFencedCode(c, pos);
    }
    if (next == 0 && (lead & kLeadBreak) != 0 && isHr(buf, pos)) {
      sink_.thematicBreak();
      next = nextLine(buf, pos);
    }
    if (next == 0 && (lead & kLeadQuote) != 0) {
      next = parseQuote(c, pos);
    }
    if (next == 0) {
      next = parseTable(c, pos);
    }
    if (next == 0 && (lead & kLeadItem) != 0) {
      if (std::optional<ItemMarker> m = scanListMarker(buf, pos)) {
        next = parseList(c, pos, *m);
      }
    }
    if (next == 0) {
      next = parseDefList(c, pos);
    }
    if (next == 0 && (lead & kLeadDefinition) != 0) {
      next = parseRefDef(c, pos);
    }
    if (next == 0) {
      next = parseParagraph(c, pos);
    }
    pos = next;
  }
}

template <BlockSink Sink>
std::size_t BlockParser<Sink>::parseAtxHeading(Container& c, std::size_t pos) {
  if (!isAtxHeadingLine(c.text, pos)) {
    return 0;
  }
  int level = 0;
  while (c.text[pos + static_cast<std::size_t>(level)] == '#') {
    ++level;
  }
  std::size_t e = c.eol(pos);
  std::size_t from = pos + static_cast<std::size_t>(level) + 1;
  std::string_view line = c.text.substr(from, e - from);
  std::string_view id;
  std::size_t next = afterLine(c.text, e);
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
  if (!line.empty() || !id.empty()) {
    sink_.heading(level, inDocument(c, line), inDocument(c, id));
  }
  return next;
}

template <BlockSink Sink>
std::size_t BlockParser<Sink>::parseHtmlBlock(Container& c, std::size_t pos) {
  std::string_view b = c.text;
  std::size_t n = c.size;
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
  std::string_view raw = b.substr(pos, blockEnd - pos);
  while (!raw.empty() && raw.back() == '\n') {
    raw.remove_suffix(1);
  }
  sink_.htmlBlock(inDocument(c, raw));
  return next;
}

template <BlockSink Sink>
std::size_t BlockParser<Sink>::parseIndentedCode(Container& c, std::size_t pos) {
  std::string_view b = c.text;
  if (indentedCodeStart(b, pos) == kNone) {
    return 0;
  }
  std::size_t p = pos;
  std::size_t last = pos;  // end of the last non-empty code line
  while (p < c.size) {
    if (isBlank(b, p)) {
      p = nextLine(b, p);
      continue;
    }
    if (indentedCodeStart(b, p) == kNone) {
      break;
    }
    last = p = nextLine(b, p);
  }
  sink_.beginCode({});
  for (std::size_t q = pos; q < last;) {
    std::size_t e = lineEnd(b, q);
    std::size_t s = isBlank(b, q) ? stripIndent(b, q, 4) : indentedCodeStart(b, q);
    sink_.codeLine(inDocument(c, b.substr(s, e - s)));
    q = afterLine(b, e);
  }
  sink_.endCode();
  return last;
}

template <BlockSink Sink>
std::size_t BlockParser<Sink>::parseFencedCode(Container& c, std::size_t pos) {
  std::string_view b = c.text;
  std::size_t p = skipUpTo3Spaces(b, pos);
  if (p >= c.size || (b[p] != '`' && b[p] != '~')) {
    return 0;
  }
  char f = b[p];
  std::size_t r = p;
  while (r < c.size && b[r] == f) {
    ++r;
  }
  std::size_t len = r - p;
  if (len < 3) {
    return 0;
  }
  std::size_t e = c.eol(pos);
  std::uint64_t key = fenceKey(f, len);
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
      c.failedFenceScan += c.size - pos;
      if (c.failedFenceScan > 4 * c.size) {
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
  sink_.beginCode(inDocument(c, info.substr(0, word)));
  std::size_t from = afterLine(b, e);
  std::size_t indent = p - pos;
  if (indent == 0) {
    sink_.codeText(inDocument(c, b.substr(from, closeLine - from)));
  }
  // Content lines lose as many leading spaces as the opening fence had, where they have them.
  for (std::size_t q = from; indent != 0 && q < closeLine;) {
    std::size_t nl = nextLine(b, q);
    std::size_t s = q;
    while (s - q < indent && b[s] == ' ') {
      ++s;
    }
    sink_.codeText(inDocument(c, b.substr(s, nl - s)));
    q = nl;
  }
  sink_.endCode();
  return nextLine(b, closeLine);
}

template <BlockSink Sink>
std::size_t BlockParser<Sink>::parseQuote(Container& c, std::size_t pos) {
  if (quoteContent(c.text, pos) == kNone) {
    return 0;
  }
  std::string& buf = scratch_[static_cast<std::size_t>(c.depth)];
  ContentCopy content = contentOf(c);
  bool keep = c.depth + 1 <= kMaxNesting;
  std::size_t end;
  if constexpr (Sink::kWantsAllBlocks) {
    end = scanQuote(c.text, pos, keep ? &content : nullptr);
  } else {
    // The content is copied only when the quote's lines as they stand may interest the sink.
    end = scanQuote(c.text, pos, nullptr);
    keep = keep && sink_.wantsBlocks(c.text.substr(pos, end - pos));
    if (keep) {
      scanQuote(c.text, pos, &content);
    }
  }
  sink_.beginQuote();
  if (keep && sink_.wantsBlocks(buf)) {
    parseBlocks(buf, c.depth + 1, false);
  }
  sink_.endQuote();
  return end;
}

template <BlockSink Sink>
std::size_t BlockParser<Sink>::parseTable(Container& c, std::size_t pos) {
  std::string_view b = c.text;
  std::size_t e = c.eol(pos);
  if (e >= c.size) {
    return 0;
  }
  std::size_t d = e + 1;
  // The delimiter row's first cell starts with "|", ":" or "-": a cheaper test than the search
  // for a pipe in the header line, and it rules out almost every line.
  std::size_t first = d;
  while (first < c.size && (b[first] == ' ' || b[first] == '\t')) {
    ++first;
  }
  if (first >= c.size || (b[first] != '|' && b[first] != ':' && b[first] != '-') ||
      !hasUnescaped(b.substr(pos, e - pos), '|')) {
    return 0;
  }
  std::size_t de = lineEnd(b, d);
  splitCells(b.substr(d, de - d), cells_);
  aligns_.clear();
  for (std::string_view cell : cells_) {
    std::optional<Align> a = scanDelimiterCell(cell);
    if (!a) {
      return 0;
    }
    aligns_.push_back(*a);
  }
  std::size_t cols = aligns_.size();
  splitCells(b.substr(pos, e - pos), cells_);
  if (cells_.size() != cols) {
    return 0;
  }
  sink_.beginTable();
  reportRow(c, cols, true);
  std::size_t p = afterLine(b, de);
  while (p < c.size) {
    std::size_t le = lineEnd(b, p);
    if (findByte(b.data() + p, le - p, '|') == le - p) {
      break;
    }
    if constexpr (Sink::kTakesText) {
      splitCells(b.substr(p, le - p), cells_);
      reportRow(c, cols, false);
    }
    p = afterLine(b, le);
  }
  sink_.endTable();
  return p;
}

template <BlockSink Sink>
std::size_t BlockParser<Sink>::parseList(Container& c, std::size_t pos, const ItemMarker& first) {
  bool keep = c.depth + 1 <= kMaxNesting;
  bool loose = false;
  std::string& buf = scratch_[static_cast<std::size_t>(c.depth)];
  sink_.beginList(first.kind);
  ItemMarker m = first;
  std::size_t itemStart = pos;
  for (;;) {
    ContentCopy content = contentOf(c);
    bool parse = keep;
    ItemExtent it;
    if constexpr (Sink::kWantsAllBlocks) {
      it = scanListItem(c.text, itemStart, m, keep ? &content : nullptr);
    } else {
      // The content is copied only when the item's lines as they stand may interest the sink.
      it = scanListItem(c.text, itemStart, m, nullptr);
      parse = parse && sink_.wantsBlocks(c.text.substr(itemStart, it.end - itemStart));
      if (parse) {
        scanListItem(c.text, itemStart, m, &content);
      }
    }
    if (it.emptyInside || it.emptyBefore) {
      loose = true;  // from this item on
    }
    sink_.beginItem(loose);
    if (parse && sink_.wantsBlocks(buf)) {
      parseBlocks(buf, c.depth + 1, true);
    }
    sink_.endItem();
    itemStart = it.end;
    if (!it.next) {
      break;
    }
    m = *it.next;
  }
  sink_.endList(first.kind);
  return itemStart;
}

template <BlockSink Sink>
std::size_t BlockParser<Sink>::parseDefList(Container& c, std::size_t pos) {
  std::string_view b = c.text;
  std::size_t n = c.size;
  std::size_t d = firstDefinitionLine(c, pos);
  if (d == kNone) {
    return 0;
  }
  sink_.beginDefinitions();
  std::size_t term = pos;
  std::size_t p;
  for (;;) {
    std::size_t te = lineEnd(b, term);
    sink_.term(inDocument(c, trimBlank(b.substr(term, te - term))));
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
      sink_.definition(inDocument(c, trimBlank(b.substr(s, e - s))));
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
      std::size_t d2 = firstDefinitionLine(c, t2);
      if (d2 != kNone) {
        term = t2;
        d = d2;
        continue;
      }
    }
    break;
  }
  sink_.endDefinitions();
  return p;
}

template <BlockSink Sink>
std::size_t BlockParser<Sink>::parseRefDef(Container& c, std::size_t pos) {
  std::optional<RefDefLine> d = scanRefDef(c.text, pos, c.eol(pos));
  if (!d) {
    return 0;
  }
  sink_.referenceDefinition(inDocument(c, d->id), inDocument(c, d->url), inDocument(c, d->title),
                            d->hasTitle);
  return d->end;
}

template <BlockSink Sink>
std::size_t BlockParser<Sink>::parseParagraph(Container& c, std::size_t pos) {
  std::string_view b = c.text;
  std::size_t lastLine = pos;
  std::size_t end = c.eol(pos);
  std::size_t firstEnd = end;
  std::size_t spaceEnd = kNone;  // the first line end inside the paragraph that follows a space
  // Whether the lines up to to hold line ends, none of them after a space.
  auto plainUpTo = [&](std::size_t to) { return to > firstEnd && spaceEnd >= to; };
  std::size_t p = afterLine(b, end);
  while (p < c.size) {
    std::size_t e = lineEnd(b, p);
    if (isBlank(b, p)) {
      break;
    }
    std::size_t s = skipUpTo3Spaces(b, p);
    if (s < e && kMayEndParagraph[static_cast<unsigned char>(b[s])]) {
      if (int level = underlineLevel(b, p, e); level != 0) {
        // Only the last text line becomes the heading.
        if (lastLine > pos) {
          reportParagraph(c, b.substr(pos, lastLine - 1 - pos), plainUpTo(lastLine - 1));
        }
        std::string_view text = trimBlank(b.substr(lastLine, lineEnd(b, lastLine) - lastLine));
        sink_.heading(level, inDocument(c, text), {});
        return e + 1;
      }
      if (isAtxHeadingLine(b, p) || isHr(b, p) || isFenceLine(b, p) || scanRefDef(b, p, e)) {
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
    if (c.item && scanListMarker(b, p)) {
      break;  // in a list item, a nested list may follow the text directly
    }
    if (spaceEnd == kNone && b[end - 1] == ' ') {
      spaceEnd = end;  // the line above this one now ends inside the paragraph
    }
    lastLine = p;
    end = e;
    p = afterLine(b, e);
  }
  reportParagraph(c, b.substr(pos, end - pos), plainUpTo(end));
  return p;
}

template class BlockParser<HtmlWriter>;
template class BlockParser<BlockLog>;
#ifndef NDEBUG
template class BlockParser<DefinitionCollector>;
template class BlockParser<NestingCheck<HtmlWriter>>;
template class BlockParser<NestingCheck<DefinitionCollector>>;
template class BlockParser<NestingCheck<BlockLog>>;
#endif

}  // namespace quenzel::markdown
