// The sniffer is table driven: one 256-entry class table for the byte classes it needs (white
// space that may precede markup, bytes that mark binary data, tag terminators) and pattern rows
// of {pattern, mask, type}, tried in order. A masked pattern byte matches an input byte when
// (input & mask) == pattern; a mask of 0xDF on letters matches either case. Two signatures that
// are not fixed patterns (the MP4 "ftyp" box and the WebM EBML document type) are small
// functions tried in their place in the order, as is MP3 audio without an ID3 tag: two
// consecutive MPEG audio Layer III frame headers, the second where the first frame's size says.

#include "static/sniff.h"

#include <array>
#include <cstdint>

namespace quenzel::files {
namespace {

enum ByteClass : std::uint8_t {
  kWhite = 1,   // may precede HTML/XML markup: TAB LF FF CR SP
  kBinary = 2,  // a control byte that does not occur in text
  kTagEnd = 4,  // ends a tag name: SP or ">"
};

constexpr std::array<std::uint8_t, 256> makeClasses() {
  std::array<std::uint8_t, 256> t{};
  for (int c : {0x09, 0x0A, 0x0C, 0x0D, 0x20}) {
    t[c] |= kWhite;
  }
  for (int c = 0x00; c <= 0x1F; ++c) {
    if (c != 0x09 && c != 0x0A && c != 0x0C && c != 0x0D && c != 0x1B) {
      t[c] |= kBinary;
    }
  }
  t[0x20] |= kTagEnd;
  t['>'] |= kTagEnd;
  return t;
}
constexpr std::array<std::uint8_t, 256> kClasses = makeClasses();

bool hasClass(unsigned char c, std::uint8_t cls) {
  return (kClasses[c] & cls) != 0;
}

struct Pattern {
  std::string_view bytes;
  std::string_view mask;  // same length as bytes; empty means all 0xFF
  std::string_view type;
  bool skipWhite = false;  // leading white space is ignored before matching
  bool tagEnd = false;     // the pattern must be followed by SP or ">"
};

using namespace std::string_view_literals;

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";

// Markup that opens an HTML document, any letter case, after optional white space.
constexpr Pattern kMarkup[] = {
    {"<!DOCTYPE HTML", "\xFF\xFF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xFF\xDF\xDF\xDF\xDF", kHtml, true,
     true},
    {"<HTML", "\xFF\xDF\xDF\xDF\xDF", kHtml, true, true},
    {"<HEAD", "\xFF\xDF\xDF\xDF\xDF", kHtml, true, true},
    {"<SCRIPT", "\xFF\xDF\xDF\xDF\xDF\xDF\xDF", kHtml, true, true},
    {"<IFRAME", "\xFF\xDF\xDF\xDF\xDF\xDF\xDF", kHtml, true, true},
    {"<H1", "\xFF\xDF\xFF", kHtml, true, true},
    {"<DIV", "\xFF\xDF\xDF\xDF", kHtml, true, true},
    {"<FONT", "\xFF\xDF\xDF\xDF\xDF", kHtml, true, true},
    {"<TABLE", "\xFF\xDF\xDF\xDF\xDF\xDF", kHtml, true, true},
    {"<A", "\xFF\xDF", kHtml, true, true},
    {"<STYLE", "\xFF\xDF\xDF\xDF\xDF\xDF", kHtml, true, true},
    {"<TITLE", "\xFF\xDF\xDF\xDF\xDF\xDF", kHtml, true, true},
    {"<B", "\xFF\xDF", kHtml, true, true},
    {"<BODY", "\xFF\xDF\xDF\xDF\xDF", kHtml, true, true},
    {"<BR", "\xFF\xDF\xDF", kHtml, true, true},
    {"<P", "\xFF\xDF", kHtml, true, true},
    {"<!--", "", kHtml, true, true},
    {"<?xml", "", "text/xml; charset=utf-8", true, false},
    {"%PDF-", "", "application/pdf"},
    {"%!PS-Adobe-", "", "application/postscript"},
    {"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"},
    {"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, kText},
};

constexpr Pattern kImages[] = {
    {"\x00\x00\x01\x00"sv, "", "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "", "image/x-icon"},
    {"BM", "", "image/bmp"},
    {"GIF87a", "", "image/gif"},
    {"GIF89a", "", "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp"},
    {"\x89PNG\x0D\x0A\x1A\x0A", "", "image/png"},
    {"\xFF\xD8\xFF", "", "image/jpeg"},
};

constexpr Pattern kAudioVideo[] = {
    {".snd", "", "audio/basic"},
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {"ID3", "", "audio/mpeg"},
    {"OggS\x00"sv, "", "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "", "audio/midi"},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    {"RIFF\x00\x00\x00\x00"
     "WAVE"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"},
};

constexpr Pattern kFonts[] = {
    {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"sv, "", "font/ttf"},
    {"OTTO", "", "font/otf"},
    {"ttcf", "", "font/collection"},
    {"wOFF", "", "font/woff"},
    {"wOF2", "", "font/woff2"},
};

constexpr Pattern kArchives[] = {
    {"\x1F\x8B\x08", "", "application/x-gzip"},
    {"PK\x03\x04", "", "application/zip"},
    {"Rar!\x1A\x07\x00"sv, "", "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, "", "application/x-rar-compressed"},
};

bool matches(const Pattern& p, std::string_view in) {
  std::size_t s = 0;
  if (p.skipWhite) {
    while (s < in.size() && hasClass(static_cast<unsigned char>(in[s]), kWhite)) {
      ++s;
    }
  }
  if (in.size() - s < p.bytes.size() + (p.tagEnd ? 1 : 0)) {
    return false;
  }
  for (std::size_t i = 0; i < p.bytes.size(); ++i) {
    const auto mask = p.mask.empty() ? 0xFF : static_cast<unsigned char>(p.mask[i]);
    if ((static_cast<unsigned char>(in[s + i]) & mask) != static_cast<unsigned char>(p.bytes[i])) {
      return false;
    }
  }
  return !p.tagEnd || hasClass(static_cast<unsigned char>(in[s + p.bytes.size()]), kTagEnd);
}

template <std::size_t N>
std::string_view matchTable(const Pattern (&table)[N], std::string_view in) {
  for (const Pattern& p : table) {
    if (matches(p, in)) {
      return p.type;
    }
  }
  return {};
}

std::uint32_t bigEndian32(std::string_view in, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(in[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + 3]));
}

// An ISO media file whose leading "ftyp" box names an "mp4" brand (major or compatible).
bool isMp4(std::string_view in) {
  if (in.size() < 12) {
    return false;
  }
  const std::uint32_t boxSize = bigEndian32(in, 0);
  if (in.size() < boxSize || boxSize % 4 != 0 || in.substr(4, 4) != "ftyp") {
    return false;
  }
  if (in.substr(8, 3) == "mp4") {
    return true;
  }
  for (std::size_t at = 16; at < boxSize; at += 4) {  // compatible brands, after the version
    if (in.substr(at, 3) == "mp4") {
      return true;
    }
  }
  return false;
}

// An EBML file whose header, within its first 38 bytes, holds a DocType element (0x42 0x82)
// whose value is "webm", possibly after zero padding.
bool isWebm(std::string_view in) {
  if (in.size() < 4 || in.substr(0, 4) != "\x1A\x45\xDF\xA3"sv) {
    return false;
  }
  for (std::size_t at = 4; at + 1 < in.size() && at < 38; ++at) {
    if (in[at] != '\x42' || in[at + 1] != '\x82') {
      continue;
    }
    std::size_t pos = at + 2;
    if (pos >= in.size()) {
      return false;
    }
    // The element size is a variable-length integer: its length is the position of the first
    // set bit of its first byte (1 to 8).
    const auto lead = static_cast<unsigned char>(in[pos]);
    std::size_t sizeLength = 1;
    for (unsigned mask = 0x80; sizeLength < 8 && (lead & mask) == 0; mask >>= 1) {
      ++sizeLength;
    }
    pos += sizeLength;
    if (pos >= in.size()) {
      return false;
    }
    while (pos < in.size() && in[pos] == '\0') {
      ++pos;
    }
    return in.substr(pos, 4) == "webm";
  }
  return false;
}

struct Mp3Frame {
  bool valid = false;
  std::size_t size = 0;
};

// The MPEG audio Layer III frame header at `at`, and the length of its frame.
Mp3Frame mp3FrameAt(std::string_view in, std::size_t at) {
  if (in.size() < 4 || at > in.size() - 4) {
    return {};
  }
  const auto b1 = static_cast<unsigned char>(in[at + 1]);
  const auto b2 = static_cast<unsigned char>(in[at + 2]);
  if (static_cast<unsigned char>(in[at]) != 0xFF || (b1 & 0xE0) != 0xE0) {
    return {};  // no frame sync
  }
  const unsigned version = (b1 >> 3) & 3;  // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
  const unsigned layer = (b1 >> 1) & 3;    // 1 is Layer III
  const unsigned rateIndex = b2 >> 4;
  const unsigned freqIndex = (b2 >> 2) & 3;
  if (version == 1 || layer != 1 || rateIndex == 0 || rateIndex == 15 || freqIndex == 3) {
    return {};
  }
  constexpr std::uint32_t kMpeg1Rates[] = {0,      32000,  40000,  48000,  56000,
                                           64000,  80000,  96000,  112000, 128000,
                                           160000, 192000, 224000, 256000, 320000};
  constexpr std::uint32_t kMpeg2Rates[] = {0,     8000,   16000,  24000,  32000,
                                           40000, 48000,  56000,  64000,  80000,
                                           96000, 112000, 128000, 144000, 160000};
  constexpr std::uint32_t kMpeg1Freqs[] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const std::uint32_t rate = mpeg1 ? kMpeg1Rates[rateIndex] : kMpeg2Rates[rateIndex];
  const std::uint32_t freq = kMpeg1Freqs[freqIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const std::size_t size = (mpeg1 ? 144 : 72) * rate / freq + ((b2 >> 1) & 1);
  return {true, size};
}

bool isMp3WithoutId3(std::string_view in) {
  const Mp3Frame first = mp3FrameAt(in, 0);
  return first.valid && first.size >= 4 && mp3FrameAt(in, first.size).valid;
}

}  // namespace

std::string_view sniffContentType(std::string_view head) {
  head = head.substr(0, kSniffBytes);
  if (auto t = matchTable(kMarkup, head); !t.empty()) {
    return t;
  }
  if (auto t = matchTable(kImages, head); !t.empty()) {
    return t;
  }
  if (auto t = matchTable(kAudioVideo, head); !t.empty()) {
    return t;
  }
  if (isMp4(head)) {
    return "video/mp4";
  }
  if (isWebm(head)) {
    return "video/webm";
  }
  if (isMp3WithoutId3(head)) {
    return "audio/mpeg";
  }
  if (auto t = matchTable(kFonts, head); !t.empty()) {
    return t;
  }
  if (auto t = matchTable(kArchives, head); !t.empty()) {
    return t;
  }
  for (char c : head) {
    if (hasClass(static_cast<unsigned char>(c), kBinary)) {
      return "application/octet-stream";
    }
  }
  return kText;
}

}  // namespace quenzel::files
