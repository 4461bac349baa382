// The converter's entry: gathers link reference definitions in a first, write-free block pass
// (only when the text can hold one), then parses again and writes the fragment into one buffer
// reserved up front.
#include "markdown/markdown.h"

#include <cassert>

#include "markdown/internal.h"

namespace quenzel::markdown {

std::string toHtml(std::string_view markdown) {
  std::string out;
  if (markdown.empty()) {
    return out;
  }
  RefMap refs;
  // Every definition holds "]:"; without one the first pass would find nothing.
  if (markdown.find("]:") != std::string_view::npos) {
    BlockParser collector(out, refs, nullptr);
    collector.parseDocument(markdown);
  }
  out.reserve(markdown.size() + markdown.size() / 4 + 64);
  Typographer typo;
  InlineRenderer inlines(out, refs, typo);
  BlockParser writer(out, refs, &inlines);
  writer.parseDocument(markdown);
  // Layout invariant: a non-empty fragment ends in exactly one newline.
  assert(out.empty() || (out.back() == '\n' && (out.size() == 1 || out[out.size() - 2] != '\n')));
  return out;
}

}  // namespace quenzel::markdown
