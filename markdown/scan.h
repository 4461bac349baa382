// Byte scanners for the converter's hot loops: the position of the next byte of a small fixed
// set, which is how every phase reaches the next byte that matters. Each scanner has a reference
// path that looks at one byte at a time (through a 256-entry table for a set), and, where SSE2
// is available (on x86-64 always), a vector path that tests 16 bytes per step. Both give the
// same answer; the fuzz target converts every input on each path and compares the bytes.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quenzel::markdown {

namespace scan_detail {
// Set only by tests and the fuzz target; the converter itself never writes it.
inline std::atomic<bool> forceScalar{false};
}  // namespace scan_detail

// Makes every scanner take its one-byte-at-a-time reference path (on) or its vector path (off,
// the default). For comparing the two; not meant to change while a conversion runs.
inline void setScalarScanning(bool on) {
  scan_detail::forceScalar.store(on, std::memory_order_relaxed);
}
inline bool scalarScanning() {
  return scan_detail::forceScalar.load(std::memory_order_relaxed);
}

// A fixed set of bytes: a 256-entry table for the reference path, the list for the vector path.
template <char... Bytes>
struct ByteSet {
  static constexpr std::array<bool, 256> kTable = [] {
    std::array<bool, 256> t{};
    ((t[static_cast<unsigned char>(Bytes)] = true), ...);
    return t;
  }();
  static bool has(char c) { return kTable[static_cast<unsigned char>(c)]; }

#ifdef __SSE2__
  // Bit k set when byte k of v is in the set.
  static unsigned matches(__m128i v) {
    __m128i any = _mm_setzero_si128();
    ((any = _mm_or_si128(any, _mm_cmpeq_epi8(v, _mm_set1_epi8(Bytes)))), ...);
    return static_cast<unsigned>(_mm_movemask_epi8(any));
  }
#endif
};

namespace scan_detail {

// The bytes of Set, one at a time (has) or sixteen (matches).
template <class Set>
struct In {
  bool has(char c) const { return Set::has(c); }
#ifdef __SSE2__
  unsigned matches(__m128i v) const {
    return Set::matches(v);
  }
#endif
};

// The bytes of Set but skip.
template <class Set>
struct SetBut {
  char skip;
  bool has(char c) const { return Set::has(c) && c != skip; }
#ifdef __SSE2__
  unsigned matches(__m128i v) const {
    auto skipped = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(skip))));
    return Set::matches(v) & ~skipped;
  }
#endif
};

#ifdef __SSE2__
// The one vector loop: the offset of the first byte of s[0, n), n >= 16, whose bit
// matches(16 bytes) sets, or n. Full 16-byte steps, then one load that ends at s + n and overlaps
// the last step; the bytes they share were already found clear.
template <class Matches>
inline std::size_t findVector(const char* s, std::size_t n, Matches matches) {
  auto at = [&](std::size_t k) {
    return matches(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k)));
  };
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    if (unsigned m = at(i); m != 0) {
      return i + static_cast<std::size_t>(__builtin_ctz(m));
    }
  }
  if (i == n) {
    return n;
  }
  unsigned m = at(n - 16);
  return m != 0 ? n - 16 + static_cast<std::size_t>(__builtin_ctz(m)) : n;
}
#endif

// findFirst's body for the bytes that test takes; the reference path looks at one at a time.
template <class Test>
inline std::size_t findFirstOf(const char* s, std::size_t n, std::string_view within,
                               const Test& test) {
  auto scalar = [&] {
    std::size_t i = 0;
    while (i < n && !test.has(s[i])) {
      ++i;
    }
    return i;
  };
#ifdef __SSE2__
  if (!scalarScanning()) {
    // The first byte alone first: where set bytes stand side by side ("``", "[[", "<a <a") the
    // next one is mostly there, and one test is cheaper than the vector set-up.
    if (n == 0 || test.has(s[0])) {
      return 0;
    }
    if (n >= 16) {
      return findVector(s, n, [&test](__m128i v) { return test.matches(v); });
    }
    const char* lo = within.empty() ? s : within.data();
    const char* hi = within.empty() ? s + n : within.data() + within.size();
    auto load = [](const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    unsigned m;
    if (hi - s >= 16) {
      m = test.matches(load(s)) & ((1u << n) - 1);
    } else if (s + n - lo >= 16) {
      m = test.matches(load(s + n - 16)) >> (16 - n);
    } else {
      return scalar();
    }
    return m != 0 ? static_cast<std::size_t>(__builtin_ctz(m)) : n;
  }
#endif
  return scalar();
}

}  // namespace scan_detail

// Offset of the first byte of s[0, n) in Set, or n when there is none. Reads nothing outside
// within, the buffer s[0, n) lies in (s[0, n) itself when within is empty). A span shorter than
// 16 bytes takes one load, from s when the buffer goes on 16 bytes past it, else ending at s + n
// when the buffer reaches that far back, the bits of the bytes outside the span masked off: one
// branch on the answer instead of one per byte.
template <class Set>
inline std::size_t findFirst(const char* s, std::size_t n, std::string_view within = {}) {
  return scan_detail::findFirstOf(s, n, within, scan_detail::In<Set>{});
}

// As findFirst, but the byte skip does not count even where Set holds it: for a byte that
// starts nothing in the text at hand, so that it costs no stop.
template <class Set>
inline std::size_t findFirstBut(const char* s, std::size_t n, char skip,
                                std::string_view within = {}) {
  return scan_detail::findFirstOf(s, n, within, scan_detail::SetBut<Set>{skip});
}

// Offset of the first c in s[0, n), or n: memchr's answer, inlined, since the converter asks for
// many short distances (the next line end, the next backtick) where a library call's set-up
// costs more than the search.
inline std::size_t findByte(const char* s, std::size_t n, char c) {
#ifdef __SSE2__
  if (n >= 16 && !scalarScanning()) {
    const __m128i want = _mm_set1_epi8(c);
    return scan_detail::findVector(s, n, [want](__m128i v) {
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want)));
    });
  }
#endif
  std::size_t i = 0;
  while (i < n && s[i] != c) {
    ++i;
  }
  return i;
}

// Offset of the first a in s[0, n) that b follows within s[0, n), or n when there is none.
inline std::size_t findPair(const char* s, std::size_t n, char a, char b) {
  std::size_t i = 0;
#ifdef __SSE2__
  if (!scalarScanning()) {
    // Each step compares 16 bytes with a and the 16 after each of them with b.
    const __m128i wantA = _mm_set1_epi8(a);
    const __m128i wantB = _mm_set1_epi8(b);
    for (; i + 17 <= n; i += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
      auto m = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, wantA), _mm_cmpeq_epi8(y, wantB))));
      if (m != 0) {
        return i + static_cast<std::size_t>(__builtin_ctz(m));
      }
    }
  }
#endif
  for (; i + 1 < n; ++i) {
    if (s[i] == a && s[i + 1] == b) {
      return i;
    }
  }
  return n;
}

// End of the line holding position p of b: the next '\n' at or after p, or b.size().
inline std::size_t findLineEnd(std::string_view b, std::size_t p) {
  return p >= b.size() ? b.size() : p + findByte(b.data() + p, b.size() - p, '\n');
}

// The test for a line that can close a code fence, given a run of marker characters found at
// [run, runEnd) of b: the run must reach the line's end and stand after at most three spaces at
// the start of a line at or after from (itself a line start). Returns that line's start, or
// npos. The caller compares the run's length with the opening fence's.
inline std::size_t fenceLineStart(std::string_view b, std::size_t from, std::size_t run,
                                  std::size_t runEnd) {
  if (runEnd < b.size() && b[runEnd] != '\n') {
    return std::string_view::npos;
  }
  std::size_t ls = run;
  while (ls > from && run - ls < 3 && b[ls - 1] == ' ') {
    --ls;
  }
  return ls == from || b[ls - 1] == '\n' ? ls : std::string_view::npos;
}

// End of the run of mark that starts at p of b.
inline std::size_t markRunEnd(std::string_view b, std::size_t p, char mark) {
  while (p < b.size() && b[p] == mark) {
    ++p;
  }
  return p;
}

// Start of the first line at or after from (itself a line start) that is up to three spaces,
// exactly len copies of mark, and its end: a closing code fence. npos when there is none. Only
// the places holding mark are visited, so the code lines in between cost one vector search.
inline std::size_t findClosingFence(std::string_view b, std::size_t from, char mark,
                                    std::size_t len) {
  std::size_t n = b.size();
  std::size_t p = from;
  while (p < n) {
    std::size_t s = p + findByte(b.data() + p, n - p, mark);
    if (s == n) {
      break;
    }
    std::size_t k = markRunEnd(b, s, mark);
    if (k - s == len) {
      if (std::size_t ls = fenceLineStart(b, from, s, k); ls != std::string_view::npos) {
        return ls;
      }
    }
    p = k;
  }
  return std::string_view::npos;
}

}  // namespace quenzel::markdown
