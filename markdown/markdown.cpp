// The converter's entry: gathers link reference definitions in a first, write-free block pass
// (only when the text can hold one), then parses again and writes the fragment into one buffer
// reserved up front.
#include "markdown/markdown.h"

#include <sys/mman.h>

#include <cassert>
#include <cstdint>

#include "markdown/internal.h"

namespace quenzel::markdown {

namespace {

// Asks for huge pages under a large output buffer: filling it then takes a few page faults
// instead of thousands. Only a hint; nothing depends on it being granted.
void adviseHugePages(std::string& out) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  auto begin = reinterpret_cast<std::uintptr_t>(out.data());
  std::uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1);
  std::uintptr_t to = (begin + out.capacity()) & ~(kHuge - 1);
  if (to > from) {
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
}

}  // namespace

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
  if (out.capacity() >= (std::size_t{8} << 20)) {
    adviseHugePages(out);
  }
  Typographer typo;
  InlineRenderer inlines(out, refs, typo);
  BlockParser writer(out, refs, &inlines);
  writer.parseDocument(markdown);
  // Layout invariant: a non-empty fragment ends in exactly one newline.
  assert(out.empty() || (out.back() == '\n' && (out.size() == 1 || out[out.size() - 2] != '\n')));
  return out;
}

}  // namespace quenzel::markdown
