/*
 * Classifies names by their text alone; decidePage rules out refused names before it looks for a
 * dot.
 */
#include "document_name.h"

#include <algorithm>

namespace quenzel {

std::string documentName(std::string_view var) {
  std::string name(var);
  std::replace(name.begin(), name.end(), '%', '/');
  return name;
}

// Expects a name already through documentName: in a raw "..%x" the "%" separates nothing, so the
// ".." would go unnoticed.
bool isRefused(std::string_view name) {
  if (name.starts_with('/')) {
    return true;
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t end = name.find('/', start);
    std::string_view element =
        name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (element == "..") {
      return true;
    }
    if (end == std::string_view::npos) {
      return false;
    }
    // After a trailing "/" start equals the size, which substr accepts as an empty element.
    start = end + 1;
  }
}

PageAnswer decidePage(std::string_view name) {
  if (isRefused(name)) {
    return PageAnswer::notFound;
  }
  // Directories in the name play no part: v1.2/notes.md is a document, v1.md/notes has no dot.
  std::string_view last = name.substr(name.rfind('/') + 1);
  std::size_t dot = last.find('.');
  if (dot == std::string_view::npos) {
    return PageAnswer::notFound;
  }
  std::string_view second = last.substr(dot + 1);
  // Later pieces don't count: "a.md.bak" is a document, "a.b.md" a file.
  second = second.substr(0, second.find('.'));
  return second == "md" ? PageAnswer::document : PageAnswer::file;
}

}  // namespace quenzel
