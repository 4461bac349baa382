// Page texts and renderers. A page text that fails to parse is a programming error (the tests
// parse every page); the renderer then logs the failure and returns an empty page.
#include "templates/pages.h"

#include "base/log.h"
#include "templates/embedded.h"
#include "templates/escape.h"
#include "templates/script_policy.h"
#include "templates/template.h"

namespace quenzel::templates {
namespace {

// A page text parsed once, with the policy its own scripts need.
struct PageTemplate {
  explicit PageTemplate(std::string_view text)
      : parsed(Template::parse("t", text)),
        policy(parsed ? ScriptPolicy::of(*parsed) : ScriptPolicy::none()) {}
  Result<Template> parsed;
  ScriptPolicy policy;
};

const PageTemplate& documentTemplate() {
  static const PageTemplate page(documentPageText());
  return page;
}

const PageTemplate& indexTemplate() {
  static const PageTemplate page(indexPageText());
  return page;
}

ServedPage serve(const PageTemplate& page, PageModel&& model) {
  if (!page.parsed) {
    log::line(page.parsed.error().text());
    return {ScriptPolicy::none().header({}), {}};
  }
  model.Nonce = freshNonce();
  ServedPage out{page.policy.header(model.Nonce), {}};
  out.parts = page.parsed->executeParts(std::move(model));
  return out;
}

}  // namespace

std::string_view documentPageText() {
  return {embedded::documentPage, embedded::documentPageSize};
}

std::string_view indexPageText() {
  return {embedded::indexPage, embedded::indexPageSize};
}

std::string_view notFoundPageText() {
  return {embedded::notFoundPage, embedded::notFoundPageSize};
}

ServedPage documentPage(PageModel&& model) {
  return serve(documentTemplate(), std::move(model));
}

ServedPage indexPage(PageModel&& model) {
  return serve(indexTemplate(), std::move(model));
}

ServedPage notFoundPage() {
  static const std::string policy = ScriptPolicy::none().header({});
  return {policy, {std::string(notFoundPageText())}};
}

std::string indexContent(const std::vector<std::string>& paths) {
  static constexpr std::string_view kOpen = "\n\t\t<li><a href=\"";
  static constexpr std::string_view kMiddle = "\">";
  static constexpr std::string_view kClose = "</a></li>\n\t\t";
  std::size_t size = 9;  // "<ul>" and "</ul>"
  for (const std::string& p : paths) {
    // A path byte grows to at most 5 bytes in the text ("&amp;") and 5 in the target ("%XX"
    // holds no markup characters; a kept "&" or "'" becomes a 5-byte reference).
    size += kOpen.size() + kMiddle.size() + kClose.size() + p.size() * 10;
  }
  std::string out;
  out.reserve(size);
  out.append("<ul>");
  std::string target;
  bool first = true;
  for (const std::string& p : paths) {
    out.append(kOpen);
    if (first) {
      writeMarkupEscaped(out, p);
      first = false;
    } else {
      target.clear();
      std::string_view rest = p;
      // "/ws/..." is the live-update route, so below a top directory named ws the first "/" is
      // written as %25, which the page route reads back as "/".
      bool wsFirst = rest.starts_with("ws/");
      for (std::size_t slash = rest.find('/'); slash != std::string_view::npos;
           slash = rest.find('/')) {
        writePathSegmentEscaped(target, rest.substr(0, slash));
        target.append(wsFirst ? "%25" : "/");
        wsFirst = false;
        rest.remove_prefix(slash + 1);
      }
      writePathSegmentEscaped(target, rest);
      writeMarkupEscaped(out, target);
    }
    out.append(kMiddle);
    writeMarkupEscaped(out, p);
    out.append(kClose);
  }
  out.append("</ul>");
  return out;
}

}  // namespace quenzel::templates
