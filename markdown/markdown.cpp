// Placeholder until the converter lands: escapes the text into one paragraph.
#include "markdown/markdown.h"

namespace quenzel::markdown {

std::string toHtml(std::string_view markdown) {
  if (markdown.empty()) {
    return {};
  }
  std::string out = "<p>";
  for (char c : markdown) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  out += "</p>\n";
  return out;
}

}  // namespace quenzel::markdown
