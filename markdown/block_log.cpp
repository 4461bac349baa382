// The block log's writing side: reports kept as bytes in chunks that never move.
#include "markdown/block_log.h"

#include <algorithm>
#include <cstring>

#include "markdown/lines.h"

namespace quenzel::markdown {

namespace {

// Writes v 7 bits to a byte, low bits first; returns the byte after it.
char* writeNumber(char* p, std::size_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<char>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<char>(v);
  return p;
}

}  // namespace

void BlockLog::startChunk(std::size_t n) {
  if (!chunks_.empty()) {
    chunks_.back().used = static_cast<std::size_t>(at_ - chunks_.back().bytes.get());
  }
  std::size_t size = std::max(kChunkBytes, n);
  chunks_.push_back(Chunk{std::make_unique_for_overwrite<char[]>(size), 0});
  at_ = chunks_.back().bytes.get();
  end_ = at_ + size;
}

void BlockLog::add(Kind kind, std::string_view text, unsigned arg) {
  bool copied = !liesIn(text, text_);
  std::size_t most = kMostHeader + (copied ? text.size() : 0);
  if (static_cast<std::size_t>(end_ - at_) < most) {
    startChunk(most);
  }
  char* p = at_;
  *p++ = static_cast<char>(static_cast<unsigned>(kind) | arg << kArgShift);
  p = writeNumber(p, text.size());
  if (!text.empty()) {
    if (copied) {
      p = writeNumber(p, 0);
      std::memcpy(p, text.data(), text.size());
      p += text.size();
    } else {
      auto at = static_cast<std::size_t>(text.data() - text_.data());
      auto distance = static_cast<std::ptrdiff_t>(at - lastEnd_);
      auto zig = static_cast<std::size_t>(distance) << 1 ^ static_cast<std::size_t>(distance >> 63);
      p = writeNumber(p, zig + 1);
      lastEnd_ = at + text.size();
    }
  }
  at_ = p;
}

}  // namespace quenzel::markdown
