// The extension table and the mime.types reader. The files are read with plain POSIX reads; a
// file that cannot be opened is skipped silently, as the type table works without it.

#include "static/mime_types.h"

#include <array>
#include <utility>

#include "base/ascii.h"
#include "base/file.h"

namespace quenzel::files {
namespace {

constexpr std::pair<std::string_view, std::string_view> kBuiltin[] = {
    {"css", "text/css"},          {"gif", "image/gif"},       {"htm", "text/html"},
    {"html", "text/html"},        {"jpeg", "image/jpeg"},     {"jpg", "image/jpeg"},
    {"js", "text/javascript"},    {"mjs", "text/javascript"}, {"json", "application/json"},
    {"pdf", "application/pdf"},   {"png", "image/png"},       {"svg", "image/svg+xml"},
    {"wasm", "application/wasm"}, {"webp", "image/webp"},     {"xml", "text/xml"},
};

constexpr std::array<std::string_view, 4> kSystemFiles = {
    "/etc/mime.types", "/etc/apache2/mime.types", "/etc/apache/mime.types",
    "/etc/httpd/conf/mime.types"};

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = ascii::toLower(c);
  }
  return out;
}

// A token of RFC 9110: visible ASCII except separators.
bool isTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) {
    return false;
  }
  return std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
}

// "type/subtype" optionally followed by parameters; the parameters are passed through as
// written. True when the part before any ";" is two non-empty tokens around one "/".
bool isMediaType(std::string_view type) {
  const std::string_view essence = type.substr(0, type.find(';'));
  std::string_view e = essence;
  while (!e.empty() && isSpace(e.back())) {
    e.remove_suffix(1);
  }
  const std::size_t slash = e.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == e.size()) {
    return false;
  }
  for (std::size_t i = 0; i < e.size(); ++i) {
    if (i != slash && !isTokenChar(e[i])) {
      return false;
    }
  }
  return true;
}

// True when the parameters of a media type name a charset.
bool hasCharset(std::string_view type) {
  std::size_t semi = type.find(';');
  while (semi != std::string_view::npos) {
    std::string_view rest = type.substr(semi + 1);
    while (!rest.empty() && isSpace(rest.front())) {
      rest.remove_prefix(1);
    }
    if (rest.size() >= 8 && lowered(rest.substr(0, 8)) == "charset=") {
      return true;
    }
    semi = type.find(';', semi + 1);
  }
  return false;
}

}  // namespace

void MimeTable::add(std::string_view type, std::string_view extWithoutDot) {
  if (extWithoutDot.empty() || !isMediaType(type)) {
    return;
  }
  std::string value(type);
  if (lowered(type.substr(0, 5)) == "text/" && !hasCharset(type)) {
    value += "; charset=utf-8";
  }
  std::string ext;
  ext.reserve(extWithoutDot.size() + 1);
  ext += '.';
  ext += extWithoutDot;
  lower_.insert_or_assign(lowered(ext), value);
  exact_.insert_or_assign(std::move(ext), std::move(value));
}

void MimeTable::addFileText(std::string_view text) {
  std::size_t lineStart = 0;
  while (lineStart < text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) {
      lineEnd = text.size();
    }
    std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;

    // Fields separated by white space; a field starting with "#" ends the line.
    std::string_view type;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && isSpace(line[i])) {
        ++i;
      }
      const std::size_t start = i;
      while (i < line.size() && !isSpace(line[i])) {
        ++i;
      }
      if (start == i) {
        break;
      }
      const std::string_view field = line.substr(start, i - start);
      if (field.front() == '#') {
        break;
      }
      if (type.empty()) {
        type = field;
      } else {
        add(type, field);
      }
    }
  }
}

MimeTable MimeTable::build(std::span<const std::string_view> files) {
  MimeTable table;
  for (const auto& [ext, type] : kBuiltin) {
    table.add(type, ext);
  }
  for (std::string_view file : files) {
    if (Result<std::string> text = readWholeFile(file)) {
      table.addFileText(*text);  // a missing file is skipped
    }
  }
  return table;
}

std::string_view MimeTable::lookup(std::string_view ext) const {
  if (ext.empty()) {
    return {};
  }
  if (auto it = exact_.find(ext); it != exact_.end()) {
    return it->second;
  }
  if (auto it = lower_.find(lowered(ext)); it != lower_.end()) {
    return it->second;
  }
  return {};
}

std::span<const std::string_view> systemMimeFiles() {
  return kSystemFiles;
}

std::string_view typeByExtension(std::string_view ext) {
  // A function-local static: built by the first caller, other threads wait for it.
  static const MimeTable table = MimeTable::build(systemMimeFiles());
  return table.lookup(ext);
}

}  // namespace quenzel::files
