// Internals of the converter, shared by its phases: character classes and escapers (escape.cpp),
// the typographic pass over text pieces (typography.cpp), inline rendering (inlines.cpp) and the
// heading id table of the HTML writer (html_writer.cpp); the block parser and its sinks are
// declared in block_parser.h, html_writer.h and definitions.h.
// Nothing here is public.
// Blocks are parsed once per nesting level over views into the input; inline text is rendered
// straight into the one output buffer.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "markdown/definitions.h"
#include "markdown/lines.h"
#include "markdown/string_map.h"

namespace quenzel::markdown {

// Block and inline nesting bound; the document (or the paragraph) itself is level 1.
inline constexpr int kMaxNesting = 16;
inline constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Character classes, one table lookup per byte. Bytes from 0x80 up are in no class.
enum CharClass : std::uint8_t { kSpace = 1, kPunct = 2, kDigit = 4, kAlpha = 8 };

inline constexpr std::array<std::uint8_t, 256> kClasses = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t v = 0;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      v |= kSpace;
    }
    if ((c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
        (c >= '{' && c <= '~')) {
      v |= kPunct;
    }
    if (c >= '0' && c <= '9') {
      v |= kDigit;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      v |= kAlpha;
    }
    t[static_cast<std::size_t>(c)] = v;
  }
  return t;
}();

inline bool isSpace(char c) {
  return kClasses[static_cast<unsigned char>(c)] & kSpace;
}
inline bool isPunct(char c) {
  return kClasses[static_cast<unsigned char>(c)] & kPunct;
}
inline bool isDigit(char c) {
  return kClasses[static_cast<unsigned char>(c)] & kDigit;
}
inline bool isAlpha(char c) {
  return kClasses[static_cast<unsigned char>(c)] & kAlpha;
}
inline bool isAlnum(char c) {
  return kClasses[static_cast<unsigned char>(c)] & (kAlpha | kDigit);
}
inline constexpr char toLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// True for the characters a backslash escapes: \ ` * _ { } [ ] ( ) # + - . ! : | & < > ~
bool isEscapable(char c);

// Appends text with & < > " replaced by their entities; copies whole safe runs. within, when
// given, is the buffer text lies in, which the scanners may read (see scan.h).
void writeEscaped(std::string& out, std::string_view text, std::string_view within = {});

// Appends a link or image address: backslash escapes removed, entity references decoded, then
// & < > " escaped. Nothing is rewritten or refused.
void writeHref(std::string& out, std::string_view url);

// Appends the code point cp in UTF-8; one that is none (0, a surrogate, past U+10FFFF) is
// written as U+FFFD.
void appendUtf8(std::string& out, std::uint32_t cp);

// Length of the entity reference ("&name;", "&#123;", "&#x1F;") starting at pos, or 0.
std::size_t scanEntity(std::string_view s, std::size_t pos);

// The typographic pass over one text piece: escapes it and applies the substitutions. Holds the
// two quote flags, which run across the whole document.
class Typographer {
 public:
  // Appends the piece escaped and substituted. within, when given, is the buffer the piece lies
  // in, which the scanners may read (see scan.h). plainLineEnds: no line end of the piece
  // follows a space, so none is looked at.
  void write(std::string& out, std::string_view piece, std::string_view within = {},
             bool plainLineEnds = false);

 private:
  std::size_t quote(std::string& out, std::string_view s, std::size_t i, std::size_t len,
                    bool isDouble);
  static std::size_t fraction(std::string& out, std::string_view s, std::size_t at,
                              std::size_t slashLen);

  bool inSingle_ = false;
  bool inDouble_ = false;
};

// What an emphasis or strikethrough opener waits for: "*" or "_" once, twice or three times,
// or "~~".
enum class Closer : std::uint8_t {
  emStar,
  emUnderscore,
  strongStar,
  strongUnderscore,
  strongEmStar,
  strongEmUnderscore,
  del,
};
inline constexpr std::size_t kCloserKinds = 7;

// Renders inline text into the output buffer. One instance serves the whole document so its
// scratch vectors are reused; every render() call starts nesting and look-up caches afresh.
class InlineRenderer {
 public:
  InlineRenderer(std::string& out, const RefTable& refs, Typographer& typo)
      : out_(out), refs_(refs), typo_(typo) {}

  // Renders one paragraph, heading, table cell, term or definition. plainLineEnds: text holds
  // line ends and none follows a space, so the scans need not stop at them.
  void render(std::string_view text, bool plainLineEnds = false);

 private:
  // ok: the construct was written and ends at next. Otherwise next is how many bytes to leave as
  // text before looking again.
  struct Step {
    bool ok;
    std::size_t next;
  };
  // A forward search whose answer is reused while later searches start inside [from, at].
  struct Memo {
    std::size_t from = kNone;
    std::size_t at = kNone;
    std::size_t end = kNone;  // for marker runs: where the run found at at ends
  };

  void renderRange(std::size_t b, std::size_t e, int depth, bool inLink);
  void flush(std::size_t from, std::size_t to);
  Step dispatch(std::size_t i, std::size_t b, std::size_t e, int depth, bool inLink,
                std::size_t run);
  Step tryEscape(std::size_t i, std::size_t e, std::size_t run);
  Step tryNewline(std::size_t i, std::size_t run);
  Step tryCode(std::size_t i, std::size_t e, std::size_t run);
  Step tryEmphasis(std::size_t i, std::size_t e, int depth, bool inLink, std::size_t run);
  Step tryStrike(std::size_t i, std::size_t e, int depth, bool inLink, std::size_t run);
  Step tryLink(std::size_t i, std::size_t e, int depth, bool inLink, std::size_t run, bool image);
  Step tryAngle(std::size_t i, std::size_t e, std::size_t run);
  Step tryEntity(std::size_t i, std::size_t e, std::size_t run);
  Step tryBareLink(std::size_t i, std::size_t b, std::size_t e, std::size_t run);

  // A link or image whose "[" (after the "!" of an image at i) matches, as it would be written.
  struct LinkMatch {
    std::size_t open = 0;   // the "["
    std::size_t close = 0;  // its "]"
    std::size_t end = 0;    // where the construct ends
    std::string_view url;
    std::string_view title;
    bool reference = false;
  };
  std::optional<LinkMatch> matchLink(std::size_t i, std::size_t e, bool image);
  // What starts with "<" at i and ends before end: an address or e-mail autolink, or raw HTML.
  struct AngleMatch {
    enum Kind : std::uint8_t { address, email, raw } kind;
    std::size_t end;
    std::size_t schemeLen;  // of an address
  };
  std::optional<AngleMatch> matchAngle(std::size_t i, std::size_t e);
  // A bare address around the ":" at i, as [start, end).
  std::optional<std::pair<std::size_t, std::size_t>> matchBareLink(std::size_t i, std::size_t b,
                                                                   std::size_t e, std::size_t run);

  // A construct that emphasis does not close inside when it opens before it: a link or image
  // (text, address and reference id), an autolink, raw HTML or a bare address. The text's atoms
  // are found once, left to right as rendering meets them; those inside a link's text are kept
  // apart, as that text is a level of its own.
  struct Atom {
    std::size_t start;
    std::size_t end;
    bool bare;  // a bare address, which a closing marker run may end
  };
  void buildAtoms();
  void scanAtoms(std::size_t b, std::size_t e, bool inLink, std::vector<Atom>& into);
  // The atom that holds a closer candidate at q whose run ends at runEnd, for an opener whose
  // text starts at from; null when the candidate stands outside every atom that begins after
  // the opener.
  const Atom* atomAround(std::size_t q, std::size_t runEnd, std::size_t from) const;
  // True when a closer candidate at q, its run ending at runEnd, stands in an atom that begins
  // after the opener whose text starts at from; resume is then where the search goes on. Finds
  // the atoms the first time one may begin in [from, q).
  bool inAtom(std::size_t q, std::size_t runEnd, std::size_t from, std::size_t& resume);

  // First closer candidate of kind at or after from; runEnd gets the end of its marker run.
  std::size_t findCloser(Closer kind, std::size_t from, std::size_t* runEnd = nullptr);
  std::size_t scanCloser(Closer kind, std::size_t from, std::size_t* runEnd);
  // Where an opener waiting for kind, whose text starts at from, closes within e; kNone
  // when its first possible closer fails.
  std::size_t closerFor(Closer kind, std::size_t from, std::size_t e);
  std::size_t findParen(std::size_t from);
  std::size_t findGt(std::size_t from);
  std::size_t findCommentEnd(std::size_t from);
  std::size_t bracketMatch(std::size_t open);
  std::size_t codeCloser(std::size_t at, std::size_t len);
  void buildRuns();
  void buildSpans();
  // True when pos lies inside a code span of the whole text.
  bool inCode(std::size_t pos) const;
  // Unmatched "(", "[" or "{" (kind 0, 1, 2) between the start of pos's line and pos.
  int openersBefore(std::size_t pos, int kind);
  // The definition for bracket text id (a view into the text), or null.
  const RefDef* lookup(std::string_view id);
  // Length in characters (see isIdUnit) of t_[from, to) once normalised as a reference id; negative
  // when only white space.
  std::ptrdiff_t idLength(std::size_t from, std::size_t to);
  // The normalised length in characters of t_[0, p) with no trimming: a white space run counts
  // one. Case folding keeps the count, so it is taken on the text as it stands.
  std::size_t collapsedPrefix(std::size_t p);
  void writeLinkText(std::string_view s);

  std::string& out_;
  const RefTable& refs_;
  Typographer& typo_;
  std::string_view t_;
  bool plainLineEnds_ = false;  // render()'s plainLineEnds

  std::array<Memo, kCloserKinds> closers_{};
  Memo paren_, gt_, comment_;
  bool bracketsBuilt_ = false;
  std::vector<std::size_t> brOpen_, brClose_, brStack_;
  std::size_t brCursor_ = 0;  // look-ups move forward through brOpen_
  bool runsBuilt_ = false;
  std::vector<std::pair<std::size_t, std::size_t>> runs_;  // (length, start) of backtick runs
  bool spansBuilt_ = false;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;  // [start, end) of code spans
  bool atomsBuilt_ = false;
  std::vector<Atom> atoms_;       // in text order, outside links' text
  std::vector<Atom> innerAtoms_;  // in text order, inside links' text
  std::size_t cursor_ = 0;        // for the bare-address ")" rule: openers counted up to here
  std::array<int, 3> open_{};
  std::string key_;
  // collapsedPrefix at every multiple of kIdStride, built on the first look-up of an id longer
  // than kIdScanLimit in a text: such an id's normalised length then costs two short scans.
  static constexpr std::size_t kIdStride = 64;
  static constexpr std::size_t kIdScanLimit = 256;
  bool idMarksBuilt_ = false;
  std::vector<std::size_t> idMarks_;
};

// Position of the next "]:" at or after from, or kNone.
std::size_t findDefinitionMark(std::string_view b, std::size_t from);

// Heading ids in use, each with the count of later headings that asked for it.
using IdTable = StringMap<int>;

}  // namespace quenzel::markdown
