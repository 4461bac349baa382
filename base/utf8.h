// UTF-8 decoding, one sequence at a time, for the places that look at text byte by byte and
// only decode where a byte is 0x80 or more (the log's escapes, the watch event's text form).
#pragma once

#include <cstddef>
#include <string_view>

namespace quenzel {

// Decodes one UTF-8 sequence at s[i]; returns its length and sets cp, or returns 0 when the
// bytes there are not valid UTF-8 (a byte that cannot begin a sequence, overlong forms,
// surrogates, values past U+10FFFF, truncated sequences).
inline std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len;
  char32_t min;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2, cp = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3, cp = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) {
      return 0;
    }
    cp = (cp << 6) | (b & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
    return 0;
  }
  return len;
}

}  // namespace quenzel
