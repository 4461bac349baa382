// The bytes of pages/*.html and of the maths library's files, generated into .cpp files by the
// build (embed_file.cmake, templates/CMakeLists.txt).
#pragma once

#include <cstddef>
#include <string_view>

namespace quenzel::templates::embedded {

extern const char documentPage[];
extern const std::size_t documentPageSize;
extern const char indexPage[];
extern const std::size_t indexPageSize;
extern const char notFoundPage[];
extern const std::size_t notFoundPageSize;

// One file of third_party/katex/dist: its path there ("katex.min.css", "fonts/...") and bytes.
struct MathsFileEntry {
  std::string_view name;
  std::string_view bytes;
};
extern const MathsFileEntry mathsFiles[];
extern const std::size_t mathsFileCount;

}  // namespace quenzel::templates::embedded
