// The seam between recognising blocks and writing them. BlockParser<Sink> reads each container's
// lines and reports what it finds to its sink, in document order: block starts and ends, and text
// runs whose inline content the sink renders. HtmlWriter writes the fragment; DefinitionCollector
// only gathers the link reference definitions, in a pass before writing. The sink is a template
// parameter, so every report is a direct call and the collector's empty ones compile to nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/internal.h"

namespace quenzel::markdown {

// A table column's alignment, from its delimiter cell: "---", ":--", ":-:", "--:".
enum class Align : std::uint8_t { none, left, center, right };

enum class ListKind : std::uint8_t { bullet, ordered };

// What a sink takes. Every begin is matched by its end; blocks between them are its content.
// "text" is inline Markdown for the sink to render; raw, run, line, info and the parts of a
// definition are source bytes.
//   bool wantsBlocks(content)   whether a block quote's or list item's content (its lines without
//                               markers) is parsed; if not, the container is reported empty
//   heading(level, text, id)    id as written in "{#id}", or empty
//   paragraph(text)             trimmed, never empty
//   thematicBreak()  htmlBlock(raw)
//   beginCode(info) codeText(run) codeLine(line) endCode()
//                               codeText takes whole lines with their newlines; codeLine one line
//                               without its newline
//   beginQuote() endQuote()
//   beginList(kind) beginItem(loose) endItem() endList(kind)
//   beginTable() beginRow(header) cell(text, align, header) endRow(header) endTable()
//   beginDefinitions() term(text) definition(text) endDefinitions()
//   referenceDefinition(id, url, title, hasTitle)

// Writes the fragment into one buffer, and owns its newline layout: each block ends with a
// newline, a block after a sibling in the same container is preceded by one more, and a list
// item drops the newlines after its last block.
class HtmlWriter {
 public:
  HtmlWriter(std::string& out, const RefMap& refs);

  bool wantsBlocks(std::string_view /*content*/) const { return true; }
  void heading(int level, std::string_view text, std::string_view id);
  void paragraph(std::string_view text);
  void thematicBreak();
  void htmlBlock(std::string_view raw);
  void beginCode(std::string_view info);
  void codeText(std::string_view run) { writeEscaped(out_, run); }
  void codeLine(std::string_view line) {
    writeEscaped(out_, line);
    out_.push_back('\n');
  }
  void endCode() { out_.append("</code></pre>\n"); }
  void beginQuote();
  void endQuote();
  void beginList(ListKind kind);
  void beginItem(bool loose);
  void endItem();
  void endList(ListKind kind);
  void beginTable();
  void beginRow(bool header);
  void cell(std::string_view text, Align align, bool header);
  void endRow(bool header);
  void endTable() { out_.append("</tbody>\n</table>\n"); }
  void beginDefinitions();
  void term(std::string_view text);
  void definition(std::string_view text);
  void endDefinitions() { out_.append("</dl>\n"); }
  void referenceDefinition(std::string_view /*id*/, std::string_view /*url*/,
                           std::string_view /*title*/, bool /*hasTitle*/) {}

 private:
  // A container being written: where its output starts, and whether its paragraphs go without
  // p (a tight list item).
  struct Frame {
    std::size_t start = 0;
    bool tight = false;
  };

  // Appends the newline that separates a block from an earlier sibling in its container.
  void writeGap() {
    if (out_.size() > frames_[depth_].start) {
      out_.push_back('\n');
    }
  }
  void enter(bool tight);
  void leave() { --depth_; }
  // Appends id, or the first of id-1, id-2 ... (each "-1"-extended while taken) not yet used.
  void writeUniqueId(std::string_view id);

  std::string& out_;
  Typographer typo_;
  InlineRenderer inlines_;
  // The document, then per container level a quote, or a list and its item.
  std::array<Frame, 2 * kMaxNesting + 2> frames_{};
  std::size_t depth_ = 0;
  IdTable ids_;
  std::string idScratch_;
};

// Gathers link reference definitions and ignores every other report.
class DefinitionCollector {
 public:
  explicit DefinitionCollector(RefMap& refs) : refs_(refs) {}

  // Only content holding "]:", as every definition does, can add one.
  bool wantsBlocks(std::string_view content) const {
    return findDefinitionMark(content, 0) != kNone;
  }
  void heading(int, std::string_view, std::string_view) {}
  void paragraph(std::string_view) {}
  void thematicBreak() {}
  void htmlBlock(std::string_view) {}
  void beginCode(std::string_view) {}
  void codeText(std::string_view) {}
  void codeLine(std::string_view) {}
  void endCode() {}
  void beginQuote() {}
  void endQuote() {}
  void beginList(ListKind) {}
  void beginItem(bool) {}
  void endItem() {}
  void endList(ListKind) {}
  void beginTable() {}
  void beginRow(bool) {}
  void cell(std::string_view, Align, bool) {}
  void endRow(bool) {}
  void endTable() {}
  void beginDefinitions() {}
  void term(std::string_view) {}
  void definition(std::string_view) {}
  void endDefinitions() {}
  // A later definition of the same id replaces an earlier one.
  void referenceDefinition(std::string_view id, std::string_view url, std::string_view title,
                           bool hasTitle);

 private:
  RefMap& refs_;
  std::string key_;
};

// One container's lines and the look-ups shared by the block kinds tried on them (blocks.cpp).
struct Container;

// A list item marker line, as scanListMarker reads it.
struct ItemMarker {
  std::size_t indent = 0;   // spaces before the marker
  std::size_t offset = 0;   // continuation lines lose up to this many spaces
  std::size_t content = 0;  // where the first line's text starts
  ListKind kind = ListKind::bullet;
};

// Recognises blocks in the dialect's fixed order and reports them to a Sink. Block quote and list
// item content is copied once, without its markers, into a per-depth scratch buffer and parsed
// again one level deeper; content deeper than the nesting bound is dropped. Instantiated for
// HtmlWriter and DefinitionCollector in blocks.cpp.
template <class Sink>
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

  // Reports text as a paragraph once trimmed, unless nothing is left.
  void reportParagraph(std::string_view text);
  // Reports the row held in cells_ as cols cells: extra cells ignored, missing ones empty.
  void reportRow(std::size_t cols, bool header);
  // A table cell's text with the backslash of every escaped pipe removed, inside code spans too.
  std::string_view cellText(std::string_view cell);

  Sink& sink_;
  std::array<std::string, kMaxNesting + 2> scratch_;  // container content, one per depth
  std::vector<std::string_view> cells_;
  std::string cellBuf_;  // a cell with its pipe escapes removed
  std::vector<Align> aligns_;
};

}  // namespace quenzel::markdown
