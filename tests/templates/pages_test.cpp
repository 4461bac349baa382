// The three pages: embedded byte for byte, every item of the document page in order, the style
// rules, the maths library tags, escaping of a hostile title, no comments in what is sent, the
// fixed not-found page and the index layout. The page scripts also run in node against stubs of
// the browser objects (WebSocket, document, localStorage), when node is installed.
#include "templates/pages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "templates/template.h"
#include "tests/support/temp_dir.h"

namespace quenzel::templates {
namespace {

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t count(std::string_view s, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// The style element's rules with all white space removed, so rules compare independent of layout.
std::string compactStyle(std::string_view page) {
  const std::size_t open = page.find("<style>");
  const std::size_t close = page.find("</style>");
  if (open == std::string_view::npos || close == std::string_view::npos) {
    return {};
  }
  std::string out;
  for (char c : page.substr(open + 7, close - open - 7)) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      out.push_back(c);
    }
  }
  return out;
}

// The bodies of the inline script elements (those without a src attribute).
std::vector<std::string> inlineScripts(std::string_view page) {
  std::vector<std::string> out;
  for (std::size_t at = page.find("<script"); at != std::string_view::npos;
       at = page.find("<script", at + 1)) {
    const std::size_t open = page.find('>', at) + 1;
    const std::size_t end = page.find("</script>", at);
    if (page.substr(at, open - at).find(" src=") == std::string_view::npos) {
      out.emplace_back(page.substr(open, end - open));
    }
  }
  return out;
}

// The start tags of the script elements.
std::vector<std::string> scriptTags(std::string_view page) {
  std::vector<std::string> out;
  for (std::size_t at = page.find("<script"); at != std::string_view::npos;
       at = page.find("<script", at + 1)) {
    out.emplace_back(page.substr(at, page.find('>', at) + 1 - at));
  }
  return out;
}

// A script with its quoted strings removed (strings in the page scripts hold no quotes of the
// other kind and no escaped line ends).
std::string withoutStrings(std::string_view code) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (quote != 0) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      quote = c;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// The tag (from "<" to ">") that holds `needle`.
std::string tagAround(std::string_view page, std::string_view needle) {
  const std::size_t at = page.find(needle);
  if (at == std::string_view::npos) {
    return {};
  }
  const std::size_t open = page.rfind('<', at);
  const std::size_t close = page.find('>', at);
  return std::string(page.substr(open, close - open + 1));
}

const std::string kHostileTitle = "</script><x>\"'&+\\\xE2\x80\xA8";
const std::string kCheckbox =
    "<input type=\"checkbox\" id=\"themeSwitcher\" style=\"float:right;\" "
    "onclick=\"switchThemeClick()\">";

TEST(Pages, EmbeddedTextsAreTheFilesByteForByte) {
  const std::string dir = QUENZEL_PAGES_DIR;
  EXPECT_EQ(documentPageText(), readWhole(dir + "/document.html"));
  EXPECT_EQ(indexPageText(), readWhole(dir + "/index.html"));
  EXPECT_EQ(notFoundPageText(), readWhole(dir + "/notfound.html"));
  EXPECT_FALSE(documentPageText().empty());
  // Every page parses; the not-found page has nothing to fill or drop, so it goes out as written.
  EXPECT_TRUE(Template::parse("t", documentPageText()).has_value());
  EXPECT_TRUE(Template::parse("t", indexPageText()).has_value());
  Result<Template> notFound = Template::parse("t", notFoundPageText());
  ASSERT_TRUE(notFound.has_value());
  EXPECT_EQ(notFound->execute({"x", "y", {}}), notFoundPageText());
}

// The nonce that a page's policy allows, or empty.
std::string policyNonce(std::string_view policy) {
  const std::size_t at = policy.find("'nonce-");
  if (at == std::string_view::npos) {
    return {};
  }
  return std::string(policy.substr(at + 7, policy.find('\'', at + 7) - at - 7));
}

TEST(Pages, ServedPagesJoinToThePageWithTheirNonceAndMoveTheContent) {
  const std::string content = "<p>" + std::string(100000, 'c') + "</p>\n";
  for (const char* title : {"a.md", "<&'\"+>.md", "docs/x.md"}) {
    for (const bool document : {true, false}) {
      PageModel model{title, content, {}};
      const char* buffer = model.Content.data();
      const ServedPage page =
          document ? documentPage(std::move(model)) : indexPage(std::move(model));
      std::string joined;
      for (const std::string& p : page.parts) {
        joined += p;
      }
      const std::string nonce = policyNonce(page.policy);
      ASSERT_EQ(nonce.size(), 22u) << page.policy;
      const PageModel same{title, content, {}, nonce};
      EXPECT_EQ(joined, document ? renderDocumentPage(same) : renderIndexPage(same)) << title;
      const bool moved = std::any_of(page.parts.begin(), page.parts.end(),
                                     [&](const std::string& p) { return p.data() == buffer; });
      EXPECT_TRUE(moved) << title;
    }
  }
}

// Every script element of the pages that run script carries the nonce, drawn afresh for each
// page sent; the policy allows that nonce, the maths files by their digests and the theme
// switcher's handler by its hash, and nothing inline besides. The not-found page runs nothing.
TEST(Pages, EachPageAllowsOnlyItsOwnScripts) {
  const std::string tail = "; object-src 'none'; base-uri 'none'; frame-src https:";
  const std::string themeHandler =
      " 'unsafe-hashes' 'sha256-IuhR/jrdAGLF4htRlhUK9pknTwHXUkG3Y8d7VgbKw+M='";
  struct Case {
    const char* what;
    ServedPage (*serve)();
    std::string sources;  // after the nonce
  };
  const Case cases[] = {
      {"document",
       [] {
         return documentPage({"a.md", "<p>x</p>", {}});
       },
       " 'sha384-YNHdsYkH6gMx9y3mRkmcJ2mFUjTd0qNQQvY9VYZgQd7DcN7env35GzlmFaZ23JGp'"
       " 'sha384-vZTG03m+2yp6N6BNi5iM4rW4oIwk5DfcNdFfxkk9ZWpDriOkXX8voJBFrAO7MpVl'" +
           themeHandler},
      {"index",
       [] {
         return indexPage({"dir", indexContent({"./"}), {}});
       },
       themeHandler},
  };
  for (const Case& c : cases) {
    const ServedPage first = c.serve();
    const ServedPage second = c.serve();
    const std::string nonce = policyNonce(first.policy);
    EXPECT_EQ(first.policy, "script-src 'nonce-" + nonce + "'" + c.sources + tail) << c.what;
    EXPECT_NE(nonce, policyNonce(second.policy)) << c.what;
    EXPECT_EQ(nonce.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                      "0123456789-_"),
              std::string::npos)
        << nonce;
    std::string page;
    for (const std::string& p : first.parts) {
      page += p;
    }
    const std::vector<std::string> tags = scriptTags(page);
    EXPECT_FALSE(tags.empty()) << c.what;
    for (const std::string& tag : tags) {
      EXPECT_EQ(count(tag, " nonce=\"" + nonce + "\""), 1u) << tag;
    }
  }
  const ServedPage notFound = notFoundPage();
  EXPECT_EQ(notFound.policy, "script-src 'none'" + tail);
  ASSERT_EQ(notFound.parts.size(), 1u);
  EXPECT_EQ(notFound.parts[0], notFoundPageText());
}

TEST(Pages, DocumentPageItemsInOrder) {
  const std::string page = renderDocumentPage({"a.md", "<p>CONTENT</p>\n", {}, "N0nce"});
  const std::string items[] = {
      "\n<!DOCTYPE html>",
      "<html>",
      "<title>a.md</title>",
      "<style>",
      "</style>",
      "<body class=\"dark\">",
      kCheckbox,
      "<a href=\"/\" title=\"go to root\">root</a>",
      "<div id=\"content\" class=\"container\"><p>CONTENT</p>\n</div>",
      "https://cdn.jsdelivr.net/npm/katex@0.13.11/dist/katex.min.css",
      "https://cdn.jsdelivr.net/npm/katex@0.13.11/dist/katex.min.js",
      "https://cdn.jsdelivr.net/npm/katex@0.13.11/dist/contrib/auto-render.min.js",
      "<script nonce=\"N0nce\">",
      "document.addEventListener(\"DOMContentLoaded\", loadMaths);",
      "</script>",
      "<script nonce=\"N0nce\">",
      "new WebSocket(",
      "localStorage.getItem(\"theme\")",
      "function switchThemeClick()",
      "</script>\n</body>\n</html>\n",
  };
  EXPECT_EQ(page.find(items[0]), 0u);
  std::size_t pos = 0;
  for (const std::string& item : items) {
    const std::size_t at = page.find(item, pos);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << item;
    pos = at + item.size();
  }
  EXPECT_EQ(pos, page.size());
  // The checkbox is the body's first element; the live client leads the last script element.
  const std::size_t body = page.find("<body class=\"dark\">") + 19;
  EXPECT_EQ(page.substr(body, kCheckbox.size() + 1), "\n" + kCheckbox);
  const std::vector<std::string> scripts = inlineScripts(page);
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_LT(scripts[1].find("new WebSocket("), scripts[1].find("localStorage"));
  EXPECT_EQ(scripts[1].find("switchThemeClick"), scripts[1].rfind("switchThemeClick"));
  EXPECT_EQ(count(page, "<script"), 4u);
  EXPECT_EQ(count(page, "</script>"), 4u);
}

TEST(Pages, DocumentPageStyleRules) {
  const std::string css = compactStyle(renderDocumentPage({"a.md", "", {}}));
  const char* rules[] = {
      "body{font-family:Arial,Helvetica,sans-serif;}",
      ".dark{background:#1d2021;color:#cccccc;}",
      "a,a:hover,a:visited{color:#458588;}",
      "pre,code{padding-left:3px;padding-right:3px;border-radius:3px;background:#cccccc;}",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one rule written on two lines
      ".darkpre,.darkcode{padding-left:3px;padding-right:3px;border-radius:3px;"
      "background:#333333;}",
      "pre{padding:5px;}",
      "pre>code{color:#000000;}",
      ".darkpre>code{color:#c0fffa;}",
      "h1:after{content:'';display:block;border:1pxsolid#cccccc;}",
      "h2:after{content:'';display:block;border:0.7pxsolid#cccccc;}",
      ".darkth{padding:3px;border:1pxsolid#234b4f;background-color:#143134;}",
      "td{padding:3px;border:1pxsolid#234b4f;}",
      ".container{width:100%;padding-right:1rem;padding-left:1rem;margin-right:auto;"
      "margin-left:auto;}",
      "@media(min-width:576px){.container{max-width:540px;}}",
      "@media(min-width:768px){.container{max-width:720px;}}",
      "@media(min-width:992px){.container{max-width:800px;}}",
      "@media(min-width:1200px){.container{max-width:800px;}}",
      "@media(min-width:1400px){.container{max-width:800px;}}",
  };
  std::size_t length = 0;
  for (const char* rule : rules) {
    EXPECT_EQ(count(css, rule), 1u) << rule;
    length += std::string_view(rule).size();
  }
  EXPECT_EQ(css.size(), length) << "rules beyond the table: " << css;
  // The h1/h2 content is a single space, which compacting removed; check it in the page itself.
  EXPECT_EQ(count(renderDocumentPage({"a.md", "", {}}), "content: ' ';"), 2u);
}

TEST(Pages, MathsLibraryTags) {
  const std::string page = renderDocumentPage({"a.md", "", {}});
  struct Tag {
    const char* file;
    const char* digest;
    bool script;
  };
  const Tag tags[] = {
      {"katex.min.css", "sha384-Um5gpz1odJg5Z4HAmzPtgZKdTBHZdw8S29IecapCSB31ligYPhHQZMIlWLYQGVoc",
       false},
      {"katex.min.js", "sha384-YNHdsYkH6gMx9y3mRkmcJ2mFUjTd0qNQQvY9VYZgQd7DcN7env35GzlmFaZ23JGp",
       true},
      {"contrib/auto-render.min.js",
       "sha384-vZTG03m+2yp6N6BNi5iM4rW4oIwk5DfcNdFfxkk9ZWpDriOkXX8voJBFrAO7MpVl", true},
  };
  for (const Tag& t : tags) {
    const std::string url =
        std::string("https://cdn.jsdelivr.net/npm/katex@0.13.11/dist/") + t.file;
    const std::string tag = tagAround(page, "\"" + url + "\"");
    ASSERT_FALSE(tag.empty()) << t.file;
    EXPECT_NE(tag.find(std::string("integrity=\"") + t.digest + "\""), std::string::npos) << tag;
    EXPECT_NE(tag.find("crossorigin=\"anonymous\""), std::string::npos) << tag;
    if (t.script) {
      EXPECT_EQ(tag.rfind("<script ", 0), 0u) << tag;
      EXPECT_NE(tag.find(" defer"), std::string::npos) << tag;
      EXPECT_NE(tag.find("src=\"" + url + "\""), std::string::npos) << tag;
    } else {
      EXPECT_EQ(tag.rfind("<link ", 0), 0u) << tag;
      EXPECT_NE(tag.find("rel=\"stylesheet\""), std::string::npos) << tag;
      EXPECT_NE(tag.find("href=\"" + url + "\""), std::string::npos) << tag;
    }
  }
}

TEST(Pages, HostileTitleIsEscapedInTitleAndScript) {
  const std::string page = renderDocumentPage({kHostileTitle, "", {}});
  EXPECT_NE(page.find("<title>&lt;/script&gt;&lt;x&gt;&#34;&#39;&amp;&#43;\\\xE2\x80\xA8</title>"),
            std::string::npos);
  EXPECT_NE(page.find("var name = \"\\u003c\\/script\\u003e\\u003cx\\u003e\\u0022\\u0027\\u0026"
                      "\\u002b\\\\\\u2028\";"),
            std::string::npos);
  // The title cannot end a script element or open a tag.
  EXPECT_EQ(count(page, "</script"), 4u);
  EXPECT_EQ(count(page, "<x>"), 0u);
}

TEST(Pages, NoCommentsInAnyRenderedPage) {
  const std::string pages[] = {
      renderDocumentPage({kHostileTitle, "<p>x</p>\n", {}}),
      renderIndexPage({"dir", indexContent({"./", "a.md"}), {}}),
      std::string(notFoundPageText()),
  };
  for (const std::string& page : pages) {
    EXPECT_EQ(page.find("<!--"), std::string::npos);
    EXPECT_EQ(compactStyle(page).find("/*"), std::string::npos);
    for (const std::string& script : inlineScripts(page)) {
      const std::string code = withoutStrings(script);
      EXPECT_EQ(code.find("//"), std::string::npos) << code;
      EXPECT_EQ(code.find("/*"), std::string::npos) << code;
    }
  }
  // The page texts do carry comments, so the check above saw them removed.
  EXPECT_NE(documentPageText().find("<!--"), std::string::npos);
  EXPECT_NE(documentPageText().find("\n// "), std::string::npos);
  // "ws://" is a string, not a comment.
  EXPECT_NE(pages[0].find("\"ws://\""), std::string::npos);
}

TEST(Pages, NotFoundPageFixedParts) {
  const std::string page(notFoundPageText());
  EXPECT_EQ(compactStyle(page),
            "body{font-family:Arial,Helvetica,sans-serif;background:#000000;color:#cccccc;}");
  const std::string items[] = {
      "\n<!DOCTYPE html>",
      "<html>",
      "<title>",
      "</title>",
      "<style>",
      "</style>",
      "<body>",
      "<a href=\"/\" title=\"go to root\">root</a>",
      "<h3>File doesn't exist</h3>",
      "<br>",
      "<br>",
      "<a href=\"/\">Back to dir menu</a>",
      "</body>",
  };
  EXPECT_EQ(page.find(items[0]), 0u);
  std::size_t pos = 0;
  for (const std::string& item : items) {
    const std::size_t at = page.find(item, pos);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << item;
    pos = at + item.size();
  }
  EXPECT_EQ(count(page, "<br>"), 2u);
  EXPECT_EQ(page.find("{{"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST(Pages, IndexPageLayout) {
  const std::string list = indexContent({"./", "a.md"});
  const std::string page = renderIndexPage({"dir", list, {}, "N0nce"});
  EXPECT_EQ(page.find("\n<!DOCTYPE html>\n<html>"), 0u);
  EXPECT_NE(page.find("<title>dir</title>"), std::string::npos);
  EXPECT_EQ(compactStyle(page),
            "body{font-family:Arial,Helvetica,sans-serif;}"
            ".dark{background:#1d2021;color:#cccccc;}"
            ".darka,a:hover,a:visited{color:#458588;}");
  // The body: the checkbox, the list on a line of its own between blank lines, the theme script.
  EXPECT_NE(page.find("<body class=\"dark\">\n" + kCheckbox + "\n\n" + list +
                      "\n\n<script nonce=\"N0nce\">\n"),
            std::string::npos);
  EXPECT_EQ(inlineScripts(page).size(), 1u);
  EXPECT_EQ(count(page, "<script"), 1u);
  for (const char* absent : {"root", "id=\"content\"", "katex", "WebSocket", "renderMath"}) {
    EXPECT_EQ(page.find(absent), std::string::npos) << absent;
  }
  EXPECT_NE(page.find("function switchThemeClick()"), std::string::npos);
  EXPECT_TRUE(page.ends_with("</script>\n</body>\n</html>\n"));
}

// ---- The page scripts in node -------------------------------------------------------------

// Stubs of the browser objects the scripts use; each scenario prints key=JSON lines. The DOM is
// a small fake: parsing a piece of HTML gives one element node holding that text, so the reports
// show which pieces a live update parsed and what the content box holds afterwards.
constexpr const char* kHarness = R"js(
const vm = require("vm");
const fs = require("fs");
const [scenario, storedTheme, title, ...files] = process.argv.slice(2);
const out = [];
const report = (k, v) => out.push(k + "=" + JSON.stringify(v));
const logs = [], alerts = [], sockets = [], mathCalls = [], parses = [], added = [];
const store = new Map();
if (storedTheme !== "none") store.set("theme", storedTheme);
class FakeNode {
  constructor(html) { this.nodeType = 1; this.html = html; this.parentNode = null; }
  isEqualNode(o) { return o.html === this.html; }
  cloneNode() { return new FakeNode(this.html); }
}
class FakeParent {
  constructor() { this.childNodes = []; this.parentNode = null; this.nodeName = "DIV"; }
  get firstChild() { return this.childNodes[0] || null; }
  removeChild(n) {
    const i = this.childNodes.indexOf(n);
    if (i < 0) throw new Error("not a child");
    this.childNodes.splice(i, 1);
    n.parentNode = null;
    return n;
  }
  insertBefore(n, ref) {
    const list = n instanceof FakeFragment ? n.childNodes.slice() : [n];
    for (const c of list) if (c.parentNode) c.parentNode.removeChild(c);
    const at = ref === null ? this.childNodes.length : this.childNodes.indexOf(ref);
    if (at < 0) throw new Error("no such reference node");
    this.childNodes.splice(at, 0, ...list);
    for (const c of list) c.parentNode = this;
    return n;
  }
  appendChild(n) { return this.insertBefore(n, null); }
  set textContent(v) { for (const c of this.childNodes.slice()) this.removeChild(c); }
  get innerHTML() { return this.childNodes.map((c) => c.html).join(""); }
  set innerHTML(v) {
    this.textContent = "";
    if (v.startsWith("<div>") && v.endsWith("</div>")) {
      // Pieces parsed together, each in a div of its own.
      for (const piece of v.slice(5, -6).split("</div><div>")) {
        parses.push(piece);
        const wrapper = new FakeParent();
        wrapper.appendChild(new FakeNode(piece));
        this.appendChild(wrapper);
      }
      return;
    }
    parses.push(v);
    this.appendChild(new FakeNode(v));
  }
  cloneNode() {
    const c = new FakeParent();
    for (const n of this.childNodes) c.appendChild(n.cloneNode());
    return c;
  }
}
class FakeFragment extends FakeParent {}
const box = {checked: false};
const content = new FakeParent();
content.appendChild(new FakeNode("<p>as loaded</p>\n"));
const listeners = {};
globalThis.location = {host: "127.0.0.1:8080"};
globalThis.window = globalThis;
globalThis.addEventListener = () => {};
globalThis.requestAnimationFrame = () => {};
globalThis.scrollX = 0;
globalThis.scrollY = 0;
globalThis.alert = (m) => alerts.push(m);
globalThis.WebSocket = class { constructor(url) { this.url = url; sockets.push(this); } };
globalThis.localStorage = {
  getItem: (k) => (store.has(k) ? store.get(k) : null),
  setItem: (k, v) => store.set(k, String(v)),
};
const head = {appendChild: (el) => added.push(el)};
const cdnTags = {
  "link[href$='/katex.min.css']": {sheet: {get cssRules() { throw new Error("no rules"); }},
                                    integrity: "css-digest"},
  "script[src$='/katex.min.js']": {integrity: "js-digest"},
  "script[src$='/auto-render.min.js']": {integrity: "auto-digest"},
};
globalThis.document = {
  body: {className: "dark"},
  head,
  getElementById: (id) => (id === "themeSwitcher" ? box : id === "content" ? content : null),
  addEventListener: (type, f) => { listeners[type] = f; },
  createElement: (tag) => (tag === "div" ? new FakeParent() : {tag}),
  createDocumentFragment: () => new FakeFragment(),
  querySelector: (sel) => cdnTags[sel] || null,
};
globalThis.console = {log: (m) => logs.push(m)};
for (const f of files) vm.runInThisContext(fs.readFileSync(f, "utf8"), {filename: f});
const theme = () => ({checked: box.checked, body: document.body.className,
                      stored: localStorage.getItem("theme")});
if (scenario === "live") {
  const prefix = "ws://127.0.0.1:8080/ws/";
  report("sockets", sockets.map((s) => s.url));
  const url = sockets[0].url;
  report("nameRoundTrip",
         url.startsWith(prefix) &&
         decodeURIComponent(url.slice(prefix.length).split("%25").join("%2F")) === title);
  // The CDN's files failed: the same files are asked of the server, and maths waits for them.
  listeners.DOMContentLoaded();
  report("fallback", added.map((el) => ({src: el.src, href: el.href, integrity: el.integrity,
                                         crossOrigin: el.crossOrigin, async: el.async})));
  sockets[0].onmessage({data: "<p>new</p>\n"});
  report("content", content.innerHTML);
  globalThis.renderMathInElement = (el, opts) => mathCalls.push({body: el === document.body, opts});
  for (const el of added) if (el.onload) el.onload();
  sockets[0].onmessage({data: "<p>newer</p>\n"});
  report("mathCalls", mathCalls);
  sockets[0].onclose();
  sockets[0].onclose();
  report("alerts", alerts);
  report("logs", logs);
  report("sent", typeof sockets[0].send);
} else if (scenario === "blocks") {
  // Each message is a whole fragment; the report lists the pieces parsed for it.
  const messages = JSON.parse(fs.readFileSync(process.env.QUENZEL_MESSAGES, "utf8"));
  for (const m of messages) {
    parses.length = 0;
    sockets[0].onmessage({data: m});
    report("parsed", parses);
    if (content.innerHTML !== m) report("differs", {shown: content.innerHTML, pushed: m});
  }
} else {
  report("start", theme());
  for (let i = 1; i <= 3; ++i) { switchThemeClick(); report("click" + i, theme()); }
}
process.stdout.write(out.join("\n") + "\n");
)js";

class PageScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v node >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "node is not installed";
    }
    std::ofstream(temp_.path() / "harness.js") << kHarness;
  }

  // Runs the page's inline scripts in node for `scenario`; returns its key=value lines.
  std::string runScripts(const std::string& page, const std::string& scenario,
                         const std::string& storedTheme, const std::string& title) {
    std::string command = "node " + (temp_.path() / "harness.js").string() + " " + scenario + " " +
                          storedTheme + " \"$QUENZEL_TITLE\"";
    const std::vector<std::string> scripts = inlineScripts(page);
    for (std::size_t k = 0; k < scripts.size(); ++k) {
      const auto file = temp_.path() / ("script" + std::to_string(k) + ".js");
      std::ofstream(file, std::ios::binary) << scripts[k];
      command.append(" ").append(file.string());
    }
    ::setenv("QUENZEL_TITLE", title.c_str(), 1);
    ::setenv("QUENZEL_MESSAGES", (temp_.path() / "messages.json").c_str(), 1);
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
      ADD_FAILURE() << "cannot run node";
      return {};
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      output.append(buffer, n);
    }
    EXPECT_EQ(::pclose(pipe), 0) << output;
    return output;
  }

  support::TempDir temp_;
};

TEST_F(PageScripts, LiveClientAddressesAndMessages) {
  struct Case {
    std::string title;
    std::string address;  // as JSON
  };
  const Case cases[] = {
      {"a.md", R"(["ws://127.0.0.1:8080/ws/a.md"])"},
      {"dir/b.md", R"(["ws://127.0.0.1:8080/ws/dir%25b.md"])"},
      {"my notes/x#y?.md", R"(["ws://127.0.0.1:8080/ws/my%20notes%25x%23y%3F.md"])"},
      {kHostileTitle, ""},
  };
  const std::string settings =
      R"j({"delimiters":[{"left":"$$","right":"$$","display":true},)j"
      R"j({"left":"$","right":"$","display":true},)j"
      R"j({"left":"\\(","right":"\\)","display":false},)j"
      R"j({"left":"\\[","right":"\\]","display":true}],"throwOnError":false})j";
  for (const Case& c : cases) {
    const std::string out =
        runScripts(renderDocumentPage({c.title, "<p>x</p>", {}}), "live", "none", c.title);
    if (!c.address.empty()) {
      EXPECT_NE(out.find("sockets=" + c.address + "\n"), std::string::npos) << out;
    }
    EXPECT_NE(out.find("nameRoundTrip=true\n"), std::string::npos) << out;
    EXPECT_NE(out.find(R"(fallback=[{"href":"/%25katex@0.13.11/katex.min.css",)"
                       R"("integrity":"css-digest","crossOrigin":"anonymous"},)"
                       R"({"src":"/%25katex@0.13.11/katex.min.js","integrity":"js-digest",)"
                       R"("crossOrigin":"anonymous","async":false},)"
                       R"({"src":"/%25katex@0.13.11/contrib/auto-render.min.js",)"
                       R"("integrity":"auto-digest","crossOrigin":"anonymous","async":false}])"
                       "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(R"(content="<p>new</p>\n")"
                       "\n"),
              std::string::npos)
        << out;
    // Once the library is there: the box's blocks, then the one new block, each on its own.
    // NOLINTNEXTLINE(performance-inefficient-string-concatenation): a test's expected text
    EXPECT_NE(out.find("mathCalls=[{\"body\":false,\"opts\":" + settings +
                       "},{\"body\":false,"
                       "\"opts\":" +
                       settings + "}]\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("alerts=[\"Connection closed\"]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("logs=[\"file updated\",\"file updated\",\"Connection closed\"]\n"),
              std::string::npos)
        << out;
  }
}

TEST_F(PageScripts, ThemeSwitcherOnBothPages) {
  struct Case {
    std::string stored;
    std::string expected;
  };
  const Case cases[] = {
      {"none", R"(start={"checked":true,"body":"dark","stored":null})"
               "\n"
               R"(click1={"checked":false,"body":"light","stored":"light"})"
               "\n"
               R"(click2={"checked":true,"body":"dark","stored":"dark"})"
               "\n"
               R"(click3={"checked":false,"body":"light","stored":"light"})"
               "\n"},
      {"light", R"(start={"checked":false,"body":"light","stored":"light"})"
                "\n"
                R"(click1={"checked":true,"body":"dark","stored":"dark"})"
                "\n"
                R"(click2={"checked":false,"body":"light","stored":"light"})"
                "\n"
                R"(click3={"checked":true,"body":"dark","stored":"dark"})"
                "\n"},
      {"dark", R"(start={"checked":true,"body":"dark","stored":"dark"})"
               "\n"
               R"(click1={"checked":false,"body":"light","stored":"light"})"
               "\n"
               R"(click2={"checked":true,"body":"dark","stored":"dark"})"
               "\n"
               R"(click3={"checked":false,"body":"light","stored":"light"})"
               "\n"},
  };
  const std::string pages[] = {renderDocumentPage({"a.md", "", {}}),
                               renderIndexPage({"dir", indexContent({"./"}), {}})};
  for (const std::string& page : pages) {
    for (const Case& c : cases) {
      EXPECT_EQ(runScripts(page, "theme", c.stored, "a.md"), c.expected) << c.stored;
    }
  }
}

// A live update parses only the top-level pieces that changed: a piece ends at an empty line
// before a start tag, outside every element it opened, so a loose list, a table or an HTML block
// with empty lines stays one piece; what the tags leave uncertain runs to the end as one piece.
TEST_F(PageScripts, LiveUpdateParsesOnlyChangedPieces) {
  struct Step {
    const char* message;  // as JSON
    const char* parsed;   // as JSON
  };
  const Step steps[] = {
      // The first update: every piece, compared with what the page was loaded with.
      {R"("<h1>A</h1>\n\n<p>b</p>\n\n<ul>\n<li><p>x</p></li>\n\n<li><p>y</p></li>\n</ul>\n\n<p>c</p>\n")",
       R"(["<h1>A</h1>\n\n","<p>b</p>\n\n","<ul>\n<li><p>x</p></li>\n\n<li><p>y</p></li>\n</ul>\n\n","<p>c</p>\n"])"},
      {R"("<h1>A</h1>\n\n<p>B</p>\n\n<ul>\n<li><p>x</p></li>\n\n<li><p>y</p></li>\n</ul>\n\n<p>c</p>\n")",
       R"(["<p>B</p>\n\n"])"},
      // The last block gains a separator: it and the new one.
      {R"("<h1>A</h1>\n\n<p>B</p>\n\n<ul>\n<li><p>x</p></li>\n\n<li><p>y</p></li>\n</ul>\n\n<p>c</p>\n\n<p>d</p>\n")",
       R"(["<p>c</p>\n\n","<p>d</p>\n"])"},
      // The first block removed: nothing to parse.
      {R"("<p>B</p>\n\n<ul>\n<li><p>x</p></li>\n\n<li><p>y</p></li>\n</ul>\n\n<p>c</p>\n\n<p>d</p>\n")",
       R"([])"},
      // Two places changed: the pieces between them keep their nodes.
      {R"("<p>B2</p>\n\n<ul>\n<li><p>x</p></li>\n\n<li><p>y</p></li>\n</ul>\n\n<p>c</p>\n\n<p>d2</p>\n")",
       R"(["<p>B2</p>\n\n","<p>d2</p>\n"])"},
      // The last block as it was before the update above: taken back, not parsed.
      {R"("<div>\n\n<p>in</p>\n\n</div>\n\n<p>d</p>\n")",
       R"(["<div>\n\n<p>in</p>\n\n</div>\n\n"])"},
      // An element left open: the rest is one piece, the unchanged last block included.
      {R"("<p>B</p>\n\n<div>\n\n<p>open</p>\n\n<p>d</p>\n")",
       R"(["<p>B</p>\n\n","<div>\n\n<p>open</p>\n\n<p>d</p>\n"])"},
      {R"("<p>a</b>\n\n<p>z</p>\n")", R"(["<p>a</b>\n\n<p>z</p>\n"])"},
      // Tags inside comments, attribute values and raw text do not count.
      {R"("<!-- <div> -->\n\n<p title=\"<div>\">q</p>\n\n<pre><code>&lt;div&gt;\n\n</code></pre>\n\n<script>\nif (a<b) {}\n\n</script>\n\n<p>r</p>\n")",
       R"(["<!-- <div> -->\n\n","<p title=\"<div>\">q</p>\n\n","<pre><code>&lt;div&gt;\n\n</code></pre>\n\n","<script>\nif (a<b) {}\n\n</script>\n\n","<p>r</p>\n"])"},
      {R"("")", R"([])"},
      // The same text again after an empty push: the pieces taken out come back unparsed.
      {R"("<!-- <div> -->\n\n<p title=\"<div>\">q</p>\n\n<pre><code>&lt;div&gt;\n\n</code></pre>\n\n<script>\nif (a<b) {}\n\n</script>\n\n<p>r</p>\n")",
       R"([])"},
  };
  std::string messages = "[";
  std::string expected;
  for (const Step& step : steps) {
    messages.append(messages.size() > 1 ? "," : "").append(step.message);
    expected.append("parsed=").append(step.parsed).append("\n");
  }
  messages.append("]");
  std::ofstream(temp_.path() / "messages.json") << messages;
  EXPECT_EQ(
      runScripts(renderDocumentPage({"a.md", "<p>as loaded</p>\n", {}}), "blocks", "none", "a.md"),
      expected);
}

}  // namespace
}  // namespace quenzel::templates
