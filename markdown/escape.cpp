// Escapers for text and addresses, built on 256-entry tables that mark the bytes needing work;
// everything else is copied in whole runs. Address output also removes backslash escapes and
// decodes entity references (numeric ones and a short list of common names).
#include <cstring>

#include "markdown/internal.h"
#include "markdown/scan.h"

namespace quenzel::markdown {

namespace {

// Bytes that text escaping replaces: & < > ".
using HtmlSpecial = ByteSet<'&', '<', '>', '"'>;

// Bytes an address rewrites before escaping: backslash escapes and entity references.
using HrefSpecial = ByteSet<'\\', '&'>;

// The characters a backslash escapes.
constexpr std::array<bool, 256> kEscapable = [] {
  std::array<bool, 256> t{};
  for (char c : std::string_view("\\`*_{}[]()#+-.!:|&<>~")) {
    t[static_cast<unsigned char>(c)] = true;
  }
  return t;
}();

void writeSpecial(std::string& out, char c) {
  switch (c) {
    case '&':
      out.append("&amp;");
      break;
    case '<':
      out.append("&lt;");
      break;
    case '>':
      out.append("&gt;");
      break;
    default:
      out.append("&quot;");
      break;
  }
}

struct NamedEntity {
  std::string_view name;
  std::string_view text;
};

// Names decoded inside addresses; any other name is kept as typed (and its & escaped).
constexpr NamedEntity kNamedEntities[] = {
    {"amp", "&"},
    {"lt", "<"},
    {"gt", ">"},
    {"quot", "\""},
    {"apos", "'"},
    {"nbsp", "\xC2\xA0"},
    {"copy", "\xC2\xA9"},
    {"reg", "\xC2\xAE"},
    {"trade", "\xE2\x84\xA2"},
    {"hellip", "\xE2\x80\xA6"},
    {"mdash", "\xE2\x80\x94"},
    {"ndash", "\xE2\x80\x93"},
    {"lsquo", "\xE2\x80\x98"},
    {"rsquo", "\xE2\x80\x99"},
    {"ldquo", "\xE2\x80\x9C"},
    {"rdquo", "\xE2\x80\x9D"},
    {"laquo", "\xC2\xAB"},
    {"raquo", "\xC2\xBB"},
    {"sect", "\xC2\xA7"},
    {"para", "\xC2\xB6"},
    {"middot", "\xC2\xB7"},
    {"deg", "\xC2\xB0"},
    {"times", "\xC3\x97"},
    {"divide", "\xC3\xB7"},
    {"euro", "\xE2\x82\xAC"},
    {"pound", "\xC2\xA3"},
    {"yen", "\xC2\xA5"},
    {"cent", "\xC2\xA2"},
    {"bull", "\xE2\x80\xA2"},
};

// Decodes the entity reference ref ("&...;"); returns false when it is not one we know.
bool decodeEntity(std::string_view ref, std::string& decoded) {
  std::string_view body = ref.substr(1, ref.size() - 2);
  if (body[0] == '#') {
    std::uint32_t cp = 0;
    bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
    for (std::size_t i = hex ? 2 : 1; i < body.size(); ++i) {
      char c = body[i];
      std::uint32_t d = isDigit(c) ? static_cast<std::uint32_t>(c - '0')
                                   : static_cast<std::uint32_t>(toLower(c) - 'a' + 10);
      cp = cp * (hex ? 16 : 10) + d;
      if (cp > 0x10FFFF) {
        cp = 0x110000;  // stays out of range however many digits follow
      }
    }
    appendUtf8(decoded, cp);
    return true;
  }
  for (const NamedEntity& e : kNamedEntities) {
    if (e.name == body) {
      decoded.append(e.text);
      return true;
    }
  }
  return false;
}

}  // namespace

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    cp = 0xFFFD;
  }
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool isEscapable(char c) {
  return kEscapable[static_cast<unsigned char>(c)];
}

void writeEscaped(std::string& out, std::string_view text, std::string_view within) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* run = p;
    p += findFirst<HtmlSpecial>(p, static_cast<std::size_t>(end - p), within);
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) {
      break;
    }
    writeSpecial(out, *p);
    ++p;
  }
}

std::size_t scanEntity(std::string_view s, std::size_t pos) {
  // Names and numbers are short; the bound keeps a long run of letters from being rescanned.
  constexpr std::size_t kMaxLen = 32;
  std::size_t i = pos + 1;
  std::size_t n = s.size();
  if (i < n && s[i] == '#') {
    ++i;
    bool hex = i < n && (s[i] == 'x' || s[i] == 'X');
    if (hex) {
      ++i;
    }
    std::size_t digits = i;
    while (i < n && i - pos < kMaxLen &&
           (isDigit(s[i]) ||
            (hex && ((s[i] >= 'a' && s[i] <= 'f') || (s[i] >= 'A' && s[i] <= 'F'))))) {
      ++i;
    }
    if (i == digits) {
      return 0;
    }
  } else {
    std::size_t name = i;
    while (i < n && i - pos < kMaxLen && isAlnum(s[i])) {
      ++i;
    }
    if (i == name) {
      return 0;
    }
  }
  if (i < n && s[i] == ';') {
    return i + 1 - pos;
  }
  return 0;
}

void writeHref(std::string& out, std::string_view url) {
  std::string decoded;
  std::size_t n = url.size();
  std::size_t run = 0;
  std::size_t i = 0;
  auto flushRun = [&](std::size_t to) { writeEscaped(out, url.substr(run, to - run)); };
  while (i < n) {
    i += findFirst<HrefSpecial>(url.data() + i, n - i, url);
    if (i == n) {
      break;
    }
    char c = url[i];
    if (c == '\\' && i + 1 < n && isEscapable(url[i + 1])) {
      flushRun(i);
      writeEscaped(out, url.substr(i + 1, 1));
      i += 2;
      run = i;
      continue;
    }
    if (c == '&') {
      std::size_t len = scanEntity(url, i);
      if (len > 0) {
        decoded.clear();
        if (decodeEntity(url.substr(i, len), decoded)) {
          flushRun(i);
          writeEscaped(out, decoded);
          i += len;
          run = i;
          continue;
        }
      }
    }
    ++i;
  }
  flushRun(n);
}

}  // namespace quenzel::markdown
