// Event kinds and their text form. The quoting walks the name once, copying runs of plain ASCII
// whole and decoding UTF-8 only where a byte is 0x80 or more.
#include "watch/event.h"

#include <sys/inotify.h>

#include <algorithm>

#include "base/utf8.h"

namespace quenzel::watch {
namespace {

// Both ends are inclusive. The search in isPrintable needs the table sorted and its ranges free of
// overlap.
struct Range {
  char32_t first;
  char32_t last;
};

// Printable code points from U+0080 up: general categories L, M, N, P and S.
constexpr Range kPrintable[] = {
#include "watch/printable_ranges.inc"
};

bool isPrintable(char32_t c) {
  if (c < 0x80) {
    return c >= 0x20 && c < 0x7f;
  }
  // Finds the first range that starts after c, so only the range before it can hold c. With ranges
  // 10-20 and 30-40, 25 finds the second and fails against 20; a value below 10 finds the first
  // and has none before it.
  const Range* it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), c,
                                     [](char32_t v, const Range& r) { return v < r.first; });
  return it != std::begin(kPrintable) && c <= (it - 1)->last;
}

constexpr char kHex[] = "0123456789abcdef";

void writeHex(std::string& out, char32_t v, int digits) {
  // Digits go out from the highest: 0x1b with two digits uses shifts 4 and 0 and gives "1b".
  // Digits beyond the given count are dropped.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out.push_back(kHex[(v >> shift) & 0xf]);
  }
}

}  // namespace

unsigned kindsFromMask(std::uint32_t mask) {
  unsigned k = 0;
  if (mask & (IN_CREATE | IN_MOVED_TO)) {
    k |= static_cast<unsigned>(EventKind::create);
  }
  if (mask & (IN_DELETE_SELF | IN_DELETE)) {
    k |= static_cast<unsigned>(EventKind::remove);
  }
  if (mask & IN_MODIFY) {
    k |= static_cast<unsigned>(EventKind::write);
  }
  // A move inside watched directories thus shows as a rename of the old name and a create of the
  // new one, since IN_MOVED_TO counts as create above.
  if (mask & (IN_MOVE_SELF | IN_MOVED_FROM)) {
    k |= static_cast<unsigned>(EventKind::rename);
  }
  if (mask & IN_ATTRIB) {
    k |= static_cast<unsigned>(EventKind::chmod);
  }
  return k;
}

void writeQuoted(std::string& out, std::string_view name) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < name.size()) {
    // Copy the run of printable ASCII that needs no escape.
    std::size_t j = i;
    // Bytes from 0x80 up end the run whether char is signed or not: they are negative and fail the
    // first test, or fail the second.
    while (j < name.size() && name[j] >= 0x20 && name[j] < 0x7f && name[j] != '"' &&
           name[j] != '\\') {
      ++j;
    }
    out.append(name.substr(i, j - i));
    i = j;
    if (i == name.size()) {
      break;
    }
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\a':
          out.append("\\a");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '\v':
          out.append("\\v");
          break;
        default:
          out.append("\\x");
          writeHex(out, c, 2);
      }
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = decodeUtf8(name, i, cp);
    // Bytes that do not decode are escaped one at a time, so the walk still advances and can pick
    // up a valid sequence at the next byte.
    if (len == 0) {
      out.append("\\x");
      writeHex(out, c, 2);
      ++i;
    } else if (isPrintable(cp)) {
      out.append(name.substr(i, len));
      i += len;
    } else {
      out.append(cp < 0x10000 ? "\\u" : "\\U");
      writeHex(out, cp, cp < 0x10000 ? 4 : 8);
      i += len;
    }
  }
  out.push_back('"');
}

std::string textForm(std::string_view name, unsigned kinds) {
  // Indexed by bit number, so the order must match the EventKind bits. Create and write together
  // on a.md give "a.md": CREATE|WRITE, with the quotes around the name.
  static constexpr std::string_view kTexts[] = {"CREATE", "REMOVE", "WRITE", "RENAME", "CHMOD"};
  std::string out;
  out.reserve(name.size() + 16);
  writeQuoted(out, name);
  out.append(": ");
  bool first = true;
  for (unsigned bit = 0; bit < 5; ++bit) {
    if (kinds & (1u << bit)) {
      if (!first) {
        out.push_back('|');
      }
      out.append(kTexts[bit]);
      first = false;
    }
  }
  return out;
}

// Works on the text alone: empty and "." parts go, ".." stays. "/a//./b/" becomes "/a/b", "/"
// stays, and "" or "./" becomes ".".
std::string cleanFileName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  if (!name.empty() && name[0] == '/') {
    out.push_back('/');
  }
  std::size_t i = 0;
  while (i < name.size()) {
    std::size_t j = name.find('/', i);
    if (j == std::string_view::npos) {
      j = name.size();
    }
    const std::string_view part = name.substr(i, j - i);
    if (!part.empty() && part != ".") {
      // The root slash already separates, so no second one is added after it.
      if (!out.empty() && out.back() != '/') {
        out.push_back('/');
      }
      out.append(part);
    }
    i = j + 1;
  }
  if (out.empty()) {
    out = ".";
  }
  return out;
}

}  // namespace quenzel::watch
