// The three page texts, embedded byte for byte from pages/*.html at build time, and the
// renderers that fill the document and index pages. The page templates are parsed on first use
// and kept: parsing is deterministic, so this differs from parsing per request only in speed.
// Each page goes out with a Content-Security-Policy (script_policy.h) that lets only its own
// scripts run: every script element of a page text carries nonce="{{.Nonce}}".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "templates/page_model.h"

namespace quenzel::templates {

std::string_view documentPageText();
std::string_view indexPageText();
std::string_view notFoundPageText();  // sent unchanged: it holds no actions and no comments

// A page ready to send: the value of its Content-Security-Policy header and its body as pieces
// to send in order.
struct ServedPage {
  std::string policy;
  std::vector<std::string> parts;
};
// The document and index pages with a fresh nonce (model.Nonce is set here), model.Content moved
// into the pieces rather than copied; the not-found page, which runs no script.
ServedPage documentPage(PageModel&& model);
ServedPage indexPage(PageModel&& model);
ServedPage notFoundPage();

// The index list: "<ul>", then per path "\n\t\t<li><a href=\"", target, "\">", text,
// "</a></li>\n\t\t", then "</ul>". The text is the path with markup characters escaped. The
// target is the first path as given, and for the others the path as a relative URL path: its
// "/"-separated elements each percent-encoded (every byte outside the safe set) and joined by
// "/", except that below a top directory named "ws" the first "/" is written as "%25" (the page
// route reads it as "/"; "/ws/..." is the live-update route); then markup characters escaped.
std::string indexContent(const std::vector<std::string>& paths);

}  // namespace quenzel::templates
