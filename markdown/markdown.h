// The Markdown converter: text in, HTML fragment out, in the one dialect this server renders.
// The dialect is our own: its block order, its typographic substitutions with the document-wide
// quote flags, heading ids, definition lists and tables are fixed here and nowhere else, so no
// outside library renders it and we write the converter ourselves. Conversion never fails: any
// bytes (invalid UTF-8, NUL, CR) give some fragment, in time linear in the input.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quenzel::markdown {

// Converts Markdown to an HTML fragment. Never fails: any bytes give some fragment.
std::string toHtml(std::string_view markdown);

// Converts Markdown as toHtml does, handing the fragment to write in pieces as it is made, so
// that it is never held whole; the pieces joined are toHtml's result. Each piece is whole
// top-level blocks; an empty fragment gives no call.
void writeHtml(std::string_view markdown, const std::function<void(std::string_view)>& write);

}  // namespace quenzel::markdown
