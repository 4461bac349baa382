// Content sniffing for files whose extension names no type: the first bytes of the file are
// matched against fixed signatures in a set order (HTML and XML openings, PDF and PostScript,
// byte-order marks, then image, audio and video, font and archive signatures), as the WHATWG
// MIME Sniffing standard lays out for a resource of unknown type; text without binary control
// bytes is text/plain, anything else application/octet-stream. Only the first 512 bytes count.
#pragma once

#include <cstddef>
#include <string_view>

namespace quenzel::files {

// How many leading bytes of a file the sniffer looks at.
inline constexpr std::size_t kSniffBytes = 512;

// The content type for a file starting with `head` (only its first kSniffBytes are used).
// Never empty; text types carry their charset.
std::string_view sniffContentType(std::string_view head);

}  // namespace quenzel::files
