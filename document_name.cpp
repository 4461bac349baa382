#include "document_name.h"

#include <algorithm>

namespace quenzel {

std::string documentName(std::string_view var) {
  std::string name(var);
  std::replace(name.begin(), name.end(), '%', '/');
  return name;
}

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
    start = end + 1;
  }
}

}  // namespace quenzel
