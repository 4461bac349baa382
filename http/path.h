// Request paths: percent-decoding, the clean form (no doubled "/", no "." or ".." elements) and
// escaping a path again for a Location header. Pure string functions, no allocation per byte.
#pragma once

#include <string>
#include <string_view>

namespace quenzel::http {

// Appends in with every %XX escape decoded to out. Returns false (out then holds a prefix) when
// a "%" is not followed by two hexadecimal digits.
bool percentDecode(std::string_view in, std::string& out);

// Whether a path (starting with "/") is in clean form: no empty, "." or ".." element except the
// empty one after a trailing "/".
bool isCleanPath(std::string_view path);

// The clean form of a path: doubled "/" collapsed, "." dropped, ".." removing the element before
// it (never rising above the root), rooted at "/"; a trailing "/" is kept.
std::string cleanPath(std::string_view path);

// Appends path percent-escaped for use as a URL path: unreserved characters, sub-delims, ":",
// "@" and "/" stay; every other byte (a "%" too) becomes %XX with upper-case hex.
void writeEscapedPath(std::string& out, std::string_view path);

}  // namespace quenzel::http
