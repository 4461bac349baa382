// A block sink that keeps the reports of one block pass, to be replayed into another sink once
// the pass is over, and gathers the link reference definitions as they come. A document whose
// definitions stand anywhere then takes one block pass instead of two: the writer, which needs
// every definition before its first link, is handed the kept reports afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "markdown/block_sink.h"
#include "markdown/definitions.h"

namespace quenzel::markdown {

class BlockLog {
 public:
  // text is the document: texts that lie in it are kept as their place in it, others (the
  // parser's copies of a container's content, which it reuses) are copied. Definitions go to
  // refs.
  BlockLog(std::string_view text, RefTable& refs) : text_(text), refs_(refs) {}

  static constexpr bool kWantsAllBlocks = true;
  static constexpr bool kTakesText = true;
  static constexpr bool kWantsDocumentViews = true;  // then most texts cost no copy
  bool wantsBlocks(std::string_view /*content*/) const { return true; }
  void heading(int level, std::string_view text, std::string_view id) {
    if (id.empty()) {
      add(Kind::heading, text, static_cast<unsigned>(level));
    } else {
      add(Kind::headingWithId, text, static_cast<unsigned>(level));
      add(Kind::headingId, id);
    }
  }
  void paragraph(std::string_view text, bool plainLineEnds) {
    add(Kind::paragraph, text, plainLineEnds ? 1 : 0);
  }
  void thematicBreak() { add(Kind::thematicBreak); }
  void htmlBlock(std::string_view raw) { add(Kind::htmlBlock, raw); }
  void beginCode(std::string_view info) { add(Kind::beginCode, info); }
  void codeText(std::string_view run) { add(Kind::codeText, run); }
  void codeLine(std::string_view line) { add(Kind::codeLine, line); }
  void endCode() { add(Kind::endCode); }
  void beginQuote() { add(Kind::beginQuote); }
  void endQuote() { add(Kind::endQuote); }
  void beginList(ListKind kind) { add(Kind::beginList, static_cast<unsigned>(kind)); }
  void beginItem(bool loose) { add(Kind::beginItem, loose ? 1 : 0); }
  void endItem() { add(Kind::endItem); }
  void endList(ListKind kind) { add(Kind::endList, static_cast<unsigned>(kind)); }
  void beginTable() { add(Kind::beginTable); }
  void beginRow(bool header) { add(Kind::beginRow, header ? 1 : 0); }
  void cell(std::string_view text, Align align, bool header) {
    add(Kind::cell, text, static_cast<unsigned>(align) << 1 | (header ? 1 : 0));
  }
  void endRow(bool header) { add(Kind::endRow, header ? 1 : 0); }
  void endTable() { add(Kind::endTable); }
  void beginDefinitions() { add(Kind::beginDefinitions); }
  void term(std::string_view text) { add(Kind::term, text); }
  void definition(std::string_view text) { add(Kind::definition, text); }
  void endDefinitions() { add(Kind::endDefinitions); }
  // Kept in refs at once, not in the log: the sink replayed into has them before it starts.
  void referenceDefinition(std::string_view id, std::string_view url, std::string_view title,
                           bool hasTitle) {
    refs_.define(id, url, title, hasTitle);
  }

  // Hands every kept report to sink, in the order they came.
  template <BlockSink Sink>
  void replay(Sink& sink) const;

 private:
  // A report's kind; those up to definition carry a text.
  enum class Kind : std::uint8_t {
    heading,
    headingWithId,  // followed by a headingId
    headingId,
    paragraph,
    htmlBlock,
    beginCode,
    codeText,
    codeLine,
    cell,
    term,
    definition,
    thematicBreak,
    endCode,
    beginQuote,
    endQuote,
    beginList,
    beginItem,
    endItem,
    endList,
    beginTable,
    beginRow,
    endRow,
    endTable,
    beginDefinitions,
    endDefinitions,
  };
  static constexpr bool hasText(Kind kind) { return kind <= Kind::definition; }

  // Reports are kept as bytes, most of them a few: a first byte of kind and argument (3 bits),
  // and for a kind with a text its size, then 0 and the text's bytes when it was copied, or else
  // one more than the zigzag form of its start's distance from the end of the previous text kept
  // as a place in the document. Numbers are written 7 bits to a byte, low bits first.
  static constexpr unsigned kArgShift = 5;
  static constexpr std::size_t kChunkBytes = std::size_t{64} << 10;
  static constexpr std::size_t kMostHeader = 1 + 2 * 10;  // a first byte and two numbers

  void add(Kind kind, unsigned arg = 0) {
    if (at_ == end_) {
      startChunk(1);
    }
    *at_++ = static_cast<char>(static_cast<unsigned>(kind) | arg << kArgShift);
  }
  void add(Kind kind, std::string_view text, unsigned arg = 0);
  // Ends the last chunk where the bytes written reach and starts one of at least n bytes.
  void startChunk(std::size_t n);

  struct Chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t used;  // for the last chunk, at_ tells
  };

  std::string_view text_;
  RefTable& refs_;
  // Chunks that never move, so what is kept costs one copy and no regrowth.
  std::vector<Chunk> chunks_;
  char* at_ = nullptr;  // where the next byte goes, in the last chunk
  char* end_ = nullptr;
  std::size_t lastEnd_ = 0;  // where the last text kept as a place in the document ends
};

namespace block_log_detail {

// Reads a number written 7 bits to a byte, low bits first, and moves p past it.
inline std::size_t readNumber(const char*& p) {
  std::size_t v = 0;
  for (unsigned shift = 0;; shift += 7) {
    auto b = static_cast<unsigned char>(*p++);
    v |= static_cast<std::size_t>(b & 0x7F) << shift;
    if (b < 0x80) {
      return v;
    }
  }
}

}  // namespace block_log_detail

template <BlockSink Sink>
void BlockLog::replay(Sink& sink) const {
  using block_log_detail::readNumber;
  std::size_t lastEnd = 0;
  std::string_view headingText;  // of a heading whose id comes next
  unsigned headingLevel = 0;
  for (const Chunk& chunk : chunks_) {
    const char* p = chunk.bytes.get();
    const char* end = &chunk == &chunks_.back() ? at_ : p + chunk.used;
    while (p < end) {
      auto first = static_cast<unsigned char>(*p++);
      auto kind = static_cast<Kind>(first & ((1u << kArgShift) - 1));
      unsigned arg = first >> kArgShift;
      std::string_view text;
      if (hasText(kind)) {
        std::size_t size = readNumber(p);
        if (size > 0) {
          if (std::size_t where = readNumber(p); where == 0) {
            text = std::string_view(p, size);
            p += size;
          } else {
            std::size_t zig = where - 1;
            std::size_t start = lastEnd + ((zig & 1) != 0 ? ~(zig >> 1) : zig >> 1);
            text = text_.substr(start, size);
            lastEnd = start + size;
          }
        }
      }
      switch (kind) {
        case Kind::heading:
          sink.heading(static_cast<int>(arg), text, {});
          break;
        case Kind::headingWithId:
          headingText = text;
          headingLevel = arg;
          break;
        case Kind::headingId:
          sink.heading(static_cast<int>(headingLevel), headingText, text);
          break;
        case Kind::paragraph:
          sink.paragraph(text, arg != 0);
          break;
        case Kind::htmlBlock:
          sink.htmlBlock(text);
          break;
        case Kind::beginCode:
          sink.beginCode(text);
          break;
        case Kind::codeText:
          sink.codeText(text);
          break;
        case Kind::codeLine:
          sink.codeLine(text);
          break;
        case Kind::cell:
          sink.cell(text, static_cast<Align>(arg >> 1), (arg & 1) != 0);
          break;
        case Kind::term:
          sink.term(text);
          break;
        case Kind::definition:
          sink.definition(text);
          break;
        case Kind::thematicBreak:
          sink.thematicBreak();
          break;
        case Kind::endCode:
          sink.endCode();
          break;
        case Kind::beginQuote:
          sink.beginQuote();
          break;
        case Kind::endQuote:
          sink.endQuote();
          break;
        case Kind::beginList:
          sink.beginList(static_cast<ListKind>(arg));
          break;
        case Kind::beginItem:
          sink.beginItem(arg != 0);
          break;
        case Kind::endItem:
          sink.endItem();
          break;
        case Kind::endList:
          sink.endList(static_cast<ListKind>(arg));
          break;
        case Kind::beginTable:
          sink.beginTable();
          break;
        case Kind::beginRow:
          sink.beginRow(arg != 0);
          break;
        case Kind::endRow:
          sink.endRow(arg != 0);
          break;
        case Kind::endTable:
          sink.endTable();
          break;
        case Kind::beginDefinitions:
          sink.beginDefinitions();
          break;
        case Kind::endDefinitions:
          sink.endDefinitions();
          break;
      }
    }
  }
}

static_assert(BlockSink<BlockLog>);

}  // namespace quenzel::markdown
