// The browser libraries built into the program, for the document page: the maths library's files
// (which the page falls back on when the library's CDN cannot be reached), the code highlighter
// and the diagram library. Each library's published files are embedded byte for byte, so the
// page's integrity digests hold for them too, and served below "/%" + the library's name + "/".
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace quenzel::templates {

// Decoded, every address below this begins with "%", which the page route reads as a leading "/"
// and always refuses, so no built-in file hides a file of the served directory.
inline constexpr std::string_view kBuiltInMark = "/%";

// The libraries' names with their versions ("katex@0.13.11", "highlight.js@11.13.0", ...): the
// files of one are served below "/%NAME/".
std::span<const std::string_view> builtInLibraries();

struct BuiltInFile {
  std::string_view bytes;
  std::string_view contentType;
};

// The file at `path`, the address below the mark ("katex@0.13.11/katex.min.css",
// "mermaid@13.0.0/mermaid.min.js"), or nothing.
std::optional<BuiltInFile> findBuiltInFile(std::string_view path);

}  // namespace quenzel::templates
