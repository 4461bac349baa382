// Looks a built-in library file up in the embedded table and names its content type by extension.
#include "templates/built_in_files.h"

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
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
  };
  // The order of rows does not matter, since no listed extension is a suffix of another: "a.woff2"
  // does not end with ".woff", nor "a.json" with ".js". The comparison is case-sensitive.
  for (const Type& t : kTypes) {
    if (name.ends_with(t.extension)) {
      return t.contentType;
    }
  }
  return "application/octet-stream";
}

}  // namespace

std::span<const std::string_view> builtInLibraries() {
  // The array is declared without a bound, so its length has to come from the separate count.
  return {embedded::builtInLibraries, embedded::builtInLibraryCount};
}

std::optional<BuiltInFile> findBuiltInFile(std::string_view path) {
  for (std::size_t i = 0; i < embedded::builtInFileCount; ++i) {
    // Only an exact, whole-address match counts, so a leading "/%" must already be stripped.
    if (embedded::builtInFiles[i].name == path) {
      return BuiltInFile{embedded::builtInFiles[i].bytes, contentTypeOf(path)};
    }
  }
  return std::nullopt;
}

}  // namespace quenzel::templates
