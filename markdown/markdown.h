// The Markdown converter: text in, HTML fragment out, in the one dialect this server renders.
#pragma once

#include <string>
#include <string_view>

namespace quenzel::markdown {

// Converts Markdown to an HTML fragment. Never fails: any bytes give some fragment.
std::string toHtml(std::string_view markdown);

}  // namespace quenzel::markdown
