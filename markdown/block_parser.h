// The block parser: recognises blocks in the dialect's fixed order and reports them to a sink
// (block_sink.h). Instantiated in blocks.cpp for HtmlWriter and BlockLog, and in builds with
// assertions for DefinitionCollector too and for each of them behind NestingCheck, which asserts
// that every block begun is ended, in order, and that the reports inside a block are ones it can
// hold.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/block_sink.h"
#include "markdown/internal.h"

namespace quenzel::markdown {

// One container's lines and the look-ups shared by the block kinds tried on them (blocks.cpp).
struct Container;
// A block quote's or list item's content as it is copied (blocks.cpp).
class ContentCopy;

// Where the bytes of a container's content came from in the document. The content is built of
// pieces, each a copy of one stretch of the document (a line without its markers, a run of
// empty lines) or made up (empty lines kept inside a list item); a text within one copied piece
// is found in the document here.
class ContentOrigin {
 public:
  void clear() { pieces_.clear(); }
  // The content grew to size by a piece copied from the document bytes that end at end, or by
  // one made up when end is null.
  void add(std::size_t size, const char* end) { pieces_.push_back(Piece{size, end}); }
  // Drops the pieces past the first size bytes, where a piece ends.
  void truncate(std::size_t size) {
    while (!pieces_.empty() && pieces_.back().end > size) {
      pieces_.pop_back();
    }
  }
  // Where content[from, to) stands in the document; null when it is not within one copied piece.
  const char* find(std::size_t from, std::size_t to) const {
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), from,
                               [](std::size_t at, const Piece& p) { return at < p.end; });
    if (it == pieces_.end() || to > it->end || it->source == nullptr) {
      return nullptr;
    }
    return it->source - (it->end - from);
  }

 private:
  struct Piece {
    std::size_t end;     // in the content
    const char* source;  // in the document, or null
  };
  std::vector<Piece> pieces_;
};

// A list item marker line, as scanListMarker reads it.
struct ItemMarker {
  std::size_t indent = 0;   // spaces before the marker
  std::size_t offset = 0;   // continuation lines lose up to this many spaces
  std::size_t content = 0;  // where the first line's text starts
  ListKind kind = ListKind::bullet;
};

// Recognises blocks in the dialect's fixed order and reports them to a Sink. Block quote and list
// item content is copied once, without its markers, into a per-depth scratch buffer and parsed
// again one level deeper; content deeper than the nesting bound is dropped.
template <BlockSink Sink>
class BlockParser {
 public:
  explicit BlockParser(Sink& sink) : sink_(sink) {}

  void parseDocument(std::string_view text) { parseBlocks(text, 1, false); }

 private:
  // item: buf is a list item's content, where an item line may end a paragraph (a nested list).
  void parseBlocks(std::string_view buf, int depth, bool item);
  // Each parseX reports its block and returns where the next block starts, or 0 when the
  // block does not start at pos.
  std::size_t parseAtxHeading(Container& c, std::size_t pos);
  std::size_t parseHtmlBlock(Container& c, std::size_t pos);
  std::size_t parseIndentedCode(Container& c, std::size_t pos);
  std::size_t parseFencedCode(Container& c, std::size_t pos);
  std::size_t parseQuote(Container& c, std::size_t pos);
  std::size_t parseTable(Container& c, std::size_t pos);
  std::size_t parseList(Container& c, std::size_t pos, const ItemMarker& first);
  std::size_t parseDefList(Container& c, std::size_t pos);
  std::size_t parseRefDef(Container& c, std::size_t pos);
  std::size_t parseParagraph(Container& c, std::size_t pos);

  // Reports text, in c's content, as a paragraph once trimmed, unless nothing is left;
  // plainLineEnds as the sink takes it.
  void reportParagraph(const Container& c, std::string_view text, bool plainLineEnds);
  // Reports the row held in cells_, from c's content, as cols cells: extra cells ignored,
  // missing ones empty.
  void reportRow(const Container& c, std::size_t cols, bool header);
  // The copy of a block quote's or list item's lines in c, without their markers, into the
  // scratch buffer of c's depth (recording where it came from when the sink wants that).
  ContentCopy contentOf(const Container& c);
  // A table cell's text with the backslash of every escaped pipe removed, inside code spans too.
  std::string_view cellText(std::string_view cell);
  // text, a view into c's content, as a view into the document when the sink wants that and it
  // is a copy of one stretch of the document; otherwise text itself.
  std::string_view inDocument(const Container& c, std::string_view text) const;

  Sink& sink_;
  std::array<std::string, kMaxNesting + 2> scratch_;    // container content, one per depth
  std::array<ContentOrigin, kMaxNesting + 2> origins_;  // where scratch_ came from, if wanted
  std::vector<std::string_view> cells_;
  std::string cellBuf_;  // a cell with its pipe escapes removed
  std::vector<Align> aligns_;
};

// Passes every report on to Inner and asserts the seam's contract as it goes, as a Debug check:
// each begin is matched by its own end in order, rows hold cells and tables rows (the header
// row first), items stand in lists, code text in code, terms and definitions in a definition
// list, and other blocks only in the document, a block quote or a list item. finish() asserts
// that every block begun was ended.
template <BlockSink Inner>
class NestingCheck {
 public:
  explicit NestingCheck(Inner& inner) : inner_(inner) {}

  void finish() const { assert(open_.empty() && "a block begun was never ended"); }

  static constexpr bool kWantsAllBlocks = Inner::kWantsAllBlocks;
  static constexpr bool kTakesText = Inner::kTakesText;
  static constexpr bool kWantsDocumentViews = Inner::kWantsDocumentViews;
  bool wantsBlocks(std::string_view content) const { return inner_.wantsBlocks(content); }
  void heading(int level, std::string_view text, std::string_view id) {
    assert(level >= 1 && level <= 6);
    inBlockContainer();
    inner_.heading(level, text, id);
  }
  void paragraph(std::string_view text, bool plainLineEnds) {
    assert(!text.empty());
    assert(!plainLineEnds || (text.find('\n') != std::string_view::npos &&
                              text.find(" \n") == std::string_view::npos));
    inBlockContainer();
    inner_.paragraph(text, plainLineEnds);
  }
  void thematicBreak() {
    inBlockContainer();
    inner_.thematicBreak();
  }
  void htmlBlock(std::string_view raw) {
    inBlockContainer();
    inner_.htmlBlock(raw);
  }
  void beginCode(std::string_view info) {
    begin(Block::code);
    inner_.beginCode(info);
  }
  void codeText(std::string_view run) {
    in(Block::code);
    inner_.codeText(run);
  }
  void codeLine(std::string_view line) {
    in(Block::code);
    inner_.codeLine(line);
  }
  void endCode() {
    end(Block::code);
    inner_.endCode();
  }
  void beginQuote() {
    begin(Block::quote);
    inner_.beginQuote();
  }
  void endQuote() {
    end(Block::quote);
    inner_.endQuote();
  }
  void beginList(ListKind kind) {
    begin(kind == ListKind::ordered ? Block::orderedList : Block::bulletList);
    inner_.beginList(kind);
  }
  void beginItem(bool loose) {
    assert(!open_.empty() &&
           (open_.back() == Block::bulletList || open_.back() == Block::orderedList));
    open_.push_back(Block::item);
    inner_.beginItem(loose);
  }
  void endItem() {
    end(Block::item);
    inner_.endItem();
  }
  void endList(ListKind kind) {
    end(kind == ListKind::ordered ? Block::orderedList : Block::bulletList);
    inner_.endList(kind);
  }
  void beginTable() {
    begin(Block::table);
    rows_.push_back(0);
    inner_.beginTable();
  }
  void beginRow(bool header) {
    in(Block::table);
    assert(header == (rows_.back() == 0) && "the header row comes first, and only once");
    ++rows_.back();
    open_.push_back(header ? Block::headerRow : Block::row);
    inner_.beginRow(header);
  }
  void cell(std::string_view text, Align align, bool header) {
    in(header ? Block::headerRow : Block::row);
    inner_.cell(text, align, header);
  }
  void endRow(bool header) {
    end(header ? Block::headerRow : Block::row);
    inner_.endRow(header);
  }
  void endTable() {
    assert(!rows_.empty() && rows_.back() > 0 && "a table has its header row");
    end(Block::table);
    rows_.pop_back();
    inner_.endTable();
  }
  void beginDefinitions() {
    begin(Block::definitions);
    inner_.beginDefinitions();
  }
  void term(std::string_view text) {
    in(Block::definitions);
    inner_.term(text);
  }
  void definition(std::string_view text) {
    in(Block::definitions);
    inner_.definition(text);
  }
  void endDefinitions() {
    end(Block::definitions);
    inner_.endDefinitions();
  }
  void referenceDefinition(std::string_view id, std::string_view url, std::string_view title,
                           bool hasTitle) {
    inBlockContainer();
    inner_.referenceDefinition(id, url, title, hasTitle);
  }

 private:
  enum class Block : std::uint8_t {
    quote,
    bulletList,
    orderedList,
    item,
    code,
    table,
    headerRow,
    row,
    definitions,
  };

  // Blocks stand in the document, a block quote or a list item.
  void inBlockContainer() const {
    assert((open_.empty() || open_.back() == Block::quote || open_.back() == Block::item) &&
           "a block inside a block that holds no blocks");
  }
  void in([[maybe_unused]] Block b) const {
    assert(!open_.empty() && open_.back() == b && "a report outside the block that holds it");
  }
  void begin(Block b) {
    inBlockContainer();
    open_.push_back(b);
  }
  void end(Block b) {
    in(b);
    open_.pop_back();
  }

  Inner& inner_;
  std::vector<Block> open_;
  std::vector<std::size_t> rows_;  // per open table, the rows begun so far
};

}  // namespace quenzel::markdown
