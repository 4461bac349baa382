// The HTML sink: writes each block the parser reports into the fragment, renders text through
// the inline renderer, and owns the newline layout and the heading ids.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "markdown/block_sink.h"
#include "markdown/definitions.h"
#include "markdown/internal.h"

namespace quenzel::markdown {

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
  // Definitions were gathered before writing; their lines write nothing.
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

static_assert(BlockSink<HtmlWriter>);

}  // namespace quenzel::markdown
