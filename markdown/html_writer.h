// The HTML sink: writes each block the parser reports into the fragment, renders text through
// the inline renderer, and owns the newline layout and the heading ids.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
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
  // Hands on what is written so far; out is emptied after each call.
  using Flush = std::function<void(std::string_view)>;

  // flush, when given, takes the fragment in pieces: out is handed on between top-level blocks
  // once it holds kFlushAt bytes, so it never holds much more than the largest block.
  HtmlWriter(std::string& out, const RefTable& refs, const Flush* flush = nullptr);
  static constexpr std::size_t kFlushAt = std::size_t{64} << 10;

  static constexpr bool kWantsAllBlocks = true;
  static constexpr bool kTakesText = true;
  static constexpr bool kWantsDocumentViews = false;  // each text is written as it comes
  bool wantsBlocks(std::string_view /*content*/) const { return true; }
  void heading(int level, std::string_view text, std::string_view id);
  void paragraph(std::string_view text, bool plainLineEnds);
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
  // A container being written: where its output starts (counting what was handed on), and
  // whether its paragraphs go without p (a tight list item).
  struct Frame {
    std::size_t start = 0;
    bool tight = false;
  };

  // Where the fragment written so far ends, counting what was handed on.
  std::size_t written() const { return flushed_ + out_.size(); }
  // Appends the newline that separates a block from an earlier sibling in its container. Before
  // a top-level block, the blocks before it are complete and may be handed on.
  void writeGap() {
    if (depth_ == 0 && flush_ != nullptr && out_.size() >= kFlushAt) {
      handOn();
    }
    if (written() > frames_[depth_].start) {
      out_.push_back('\n');
    }
  }
  void handOn();
  void enter(bool tight);
  void leave() { --depth_; }
  // Appends id, or the first of id-1, id-2 ... (each "-1"-extended while taken) not yet used.
  void writeUniqueId(std::string_view id);

  std::string& out_;
  const Flush* flush_;
  std::size_t flushed_ = 0;  // bytes handed on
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
