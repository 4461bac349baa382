// The bytes of pages/*.html, generated into .cpp files by the build (embed_file.cmake).
#pragma once

#include <cstddef>

namespace quenzel::templates::embedded {

extern const char documentPage[];
extern const std::size_t documentPageSize;
extern const char indexPage[];
extern const std::size_t indexPageSize;
extern const char notFoundPage[];
extern const std::size_t notFoundPageSize;

}  // namespace quenzel::templates::embedded
