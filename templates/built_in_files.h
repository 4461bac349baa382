// The maths library's files that the document page falls back on when the library's CDN cannot
// be reached: the published package's stylesheet, scripts and fonts, embedded byte for byte, so
// the page's integrity digests hold for them too.
#pragma once

#include <optional>
#include <string_view>

namespace quenzel::templates {

// Where the page asks for them. Decoded, the path begins with "%", which the page route reads
// as a leading "/" and always refuses, so this prefix hides no file of the served directory.
inline constexpr std::string_view kMathsPrefix = "/%katex@0.13.11/";

struct MathsFile {
  std::string_view bytes;
  std::string_view contentType;
};

// The file at `name` below the prefix ("katex.min.css", "contrib/auto-render.min.js",
// "fonts/KaTeX_Main-Regular.woff2"), or nothing.
std::optional<MathsFile> findMathsFile(std::string_view name);

}  // namespace quenzel::templates
