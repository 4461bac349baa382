// Looks a maths library file up in the embedded table and names its content type by extension.
#include "templates/maths_files.h"

#include "templates/embedded.h"

namespace quenzel::templates {
namespace {

std::string_view contentTypeOf(std::string_view name) {
  struct Type {
    std::string_view extension;
    std::string_view contentType;
  };
  static constexpr Type kTypes[] = {
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
  };
  for (const Type& t : kTypes) {
    if (name.ends_with(t.extension)) {
      return t.contentType;
    }
  }
  return "application/octet-stream";
}

}  // namespace

std::optional<MathsFile> findMathsFile(std::string_view name) {
  for (std::size_t i = 0; i < embedded::mathsFileCount; ++i) {
    if (embedded::mathsFiles[i].name == name) {
      return MathsFile{embedded::mathsFiles[i].bytes, contentTypeOf(name)};
    }
  }
  return std::nullopt;
}

}  // namespace quenzel::templates
