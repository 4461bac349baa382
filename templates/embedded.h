// The bytes of pages/*.html and of the built-in libraries' files, generated into .cpp files by
// the build (embed_file.cmake, templates/CMakeLists.txt).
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

// One file of a built-in library: its address below "/%" ("katex@0.13.11/katex.min.css",
// "katex@0.13.11/fonts/...": the library's name, then the file's path in its folder of
// third_party/) and its bytes.
struct BuiltInFileEntry {
  std::string_view name;
  std::string_view bytes;
};
extern const BuiltInFileEntry builtInFiles[];
extern const std::size_t builtInFileCount;
// The libraries' names, each the first element of its files' addresses.
extern const std::string_view builtInLibraries[];
extern const std::size_t builtInLibraryCount;

}  // namespace quenzel::templates::embedded
