// The three pages: embedded byte for byte, every item of the document page in order, the style
// rules, the maths library tags, escaping of a hostile title, no comments in what is sent, the
// fixed not-found page and the index layout. What the page scripts do is tested in node
// (tests/pages).
#include "templates/pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "templates/template.h"

namespace quenzel::templates {
namespace {

// The page text parsed as template "t" and executed with model, whole.
std::string render(std::string_view text, const PageModel& model) {
  Result<Template> parsed = Template::parse("t", text);
  EXPECT_TRUE(parsed.has_value()) << parsed.error().text();
  return parsed ? parsed->execute(model) : std::string();
}
std::string renderDocumentPage(const PageModel& model) {
  return render(documentPageText(), model);
}
std::string renderIndexPage(const PageModel& model) {
  return render(indexPageText(), model);
}

// Binary mode keeps line ends untranslated, which a byte-for-byte comparison needs. A file that
// cannot be opened gives an empty string rather than an error, so a caller has to rule out an
// empty match itself.
std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa". `what` must not be empty, since an empty needle matches at every position.
std::size_t count(std::string_view s, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// The style element's rules with all white space removed, so rules compare independent of layout.
std::string compactStyle(std::string_view page) {
  // Only the first style element is read, and it has to be written without attributes.
  const std::size_t open = page.find("<style>");
  const std::size_t close = page.find("</style>");
  // A page without a style element gives an empty string, which fails a comparison with any
  // expected rule text.
  if (open == std::string_view::npos || close == std::string_view::npos) {
    return {};
  }
  std::string out;
  // 7 is the length of the opening style tag, so the copy starts right behind it and stops just
  // before the closing tag.
  for (char c : page.substr(open + 7, close - open - 7)) {
    // Spaces go even where CSS needs them, so expected rules have to be written the same way: "1px
    // solid" becomes "1pxsolid" and ".dark pre" becomes ".darkpre".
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
  // 0 means outside a string; otherwise this is the character that opened the string, and only the
  // same character closes it. An apostrophe inside double quotes therefore ends nothing.
  char quote = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (quote != 0) {
      // The character after a backslash is skipped with it, so an escaped quote does not end the
      // string: "a\"b" + c leaves only the text from the plus sign's leading space onwards.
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
  // The first occurrence decides, and it has to lie inside a tag: the search goes back to the
  // nearest opening bracket and on to the nearest closing one. An attribute value after the needle
  // that holds a closing bracket would cut the tag short.
  const std::size_t at = page.find(needle);
  if (at == std::string_view::npos) {
    return {};
  }
  const std::size_t open = page.rfind('<', at);
  const std::size_t close = page.find('>', at);
  return std::string(page.substr(open, close - open + 1));
}

// One character or sequence for each escaping rule: an end tag that would close a script, a start
// tag, both quotes, ampersand, plus and backslash. The last three bytes are U+2028 in UTF-8, a
// line separator that older JavaScript does not allow inside a string literal.
const std::string kHostileTitle = "</script><x>\"'&+\\\xE2\x80\xA8";
// Both the document page and the index page are checked for exactly this text, so a change to the
// attributes or their order in one page has to be made in the other as well.
const std::string kCheckbox =
    "<input type=\"checkbox\" id=\"themeSwitcher\" style=\"float:right;\" "
    "onclick=\"switchThemeClick()\">";

TEST(Pages, EmbeddedTextsAreTheFilesByteForByte) {
  // QUENZEL_PAGES_DIR is a macro that must expand to the directory holding the three HTML files,
  // without a trailing slash.
  const std::string dir = QUENZEL_PAGES_DIR;
  EXPECT_EQ(documentPageText(), readWhole(dir + "/document.html"));
  EXPECT_EQ(indexPageText(), readWhole(dir + "/index.html"));
  EXPECT_EQ(notFoundPageText(), readWhole(dir + "/notfound.html"));
  // Without this, an unreadable file and an empty embedded text would compare equal above.
  EXPECT_FALSE(documentPageText().empty());
  // Every page parses; the not-found page has nothing to fill or drop, so it goes out as written.
  EXPECT_TRUE(Template::parse("t", documentPageText()).has_value());
  EXPECT_TRUE(Template::parse("t", indexPageText()).has_value());
  Result<Template> notFound = Template::parse("t", notFoundPageText());
  // ASSERT ends the test here, because the next line dereferences the result.
  ASSERT_TRUE(notFound.has_value());
  // The model has a title and a content, yet the output equals the source, so neither value is
  // inserted anywhere.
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
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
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
  // Code beyond the live client and the theme script comes after both.
  EXPECT_LT(scripts[1].find("function switchThemeClick()"), scripts[1].find("var changeSign ="));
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
  // The table's rules first, each once and in the table's order; the reading styles follow.
  std::string table;
  for (const char* rule : rules) {
    table += rule;
  }
  const std::string first = css.substr(0, table.size());
  for (const char* rule : rules) {
    EXPECT_EQ(count(first, rule), 1u) << rule;
  }
  EXPECT_EQ(first, table);
  // The h1/h2 content is a single space, which compacting removed; check it in the page itself.
  EXPECT_EQ(count(renderDocumentPage({"a.md", "", {}}), "content: ' ';"), 2u);
}

// After the table's rules: the reading styles, and a viewport for phones.
TEST(Pages, DocumentPageReadingStyles) {
  const std::string page = renderDocumentPage({"a.md", "", {}});
  const std::string css = compactStyle(page);
  const std::size_t reading = css.find("@media(min-width:1400px){.container{max-width:800px;}}");
  ASSERT_NE(reading, std::string::npos);
  const std::string after = css.substr(reading);
  const char* rules[] = {
      "line-height:1.5;",
      "pre{position:relative;overflow-x:auto;}",
      "pre>code,.darkpre>code{display:block;overflow-x:auto;padding:0;}",
      "table{display:block;width:max-content;max-width:100%;overflow-x:auto;}",
      "th{padding:3px;border:1pxsolid#234b4f;}",
      "img,video{max-width:100%;height:auto;}",
      "pre,tr,.katex,.katex-display,.diagram{break-inside:avoid;}",
  };
  for (const char* rule : rules) {
    EXPECT_EQ(count(after, rule), 1u) << rule;
  }
  // On paper: no theme switch, root link or copy button.
  EXPECT_NE(after.find("@mediaprint{#themeSwitcher,body>a[href=\"/\"][title=\"gotoroot\"],"
                       ".copy-code{display:none;}"),
            std::string::npos);
  // Both themes colour highlighted code; the dark colours are for the screen only.
  EXPECT_NE(after.find("@mediascreen{.dark{--code-keyword:"), std::string::npos);
  // Each page of the three declares the viewport, in its head.
  const std::string viewport =
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  for (const std::string& p : {page, renderIndexPage({"dir", indexContent({"./"}), {}}),
                               std::string(notFoundPageText())}) {
    EXPECT_EQ(count(p, viewport), 1u);
    EXPECT_LT(p.find(viewport), p.find("</head>"));
  }
}

TEST(Pages, MathsLibraryTags) {
  const std::string page = renderDocumentPage({"a.md", "", {}});
  // `file` is the path below the library's dist directory, and `script` chooses whether the tag is
  // checked as a script or as a stylesheet link.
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
    // The quotes belong to the needle, so the address must be a complete attribute value. The
    // digest is then looked for in this same tag, which ties each digest to its own file.
    const std::string tag = tagAround(page, "\"" + url + "\"");
    ASSERT_FALSE(tag.empty()) << t.file;
    // A browser refuses a file whose hash differs from the integrity value, so the library version
    // in the address and these digests have to change together.
    EXPECT_NE(tag.find(std::string("integrity=\"") + t.digest + "\""), std::string::npos) << tag;
    // For a file from another origin, the browser can check integrity only when it is fetched with
    // CORS, which this attribute asks for.
    EXPECT_NE(tag.find("crossorigin=\"anonymous\""), std::string::npos) << tag;
    if (t.script) {
      // Searching backwards from position 0 can only match at the start, so this is a prefix test.
      EXPECT_EQ(tag.rfind("<script ", 0), 0u) << tag;
      // Deferred scripts run in page order once the page is parsed and before DOMContentLoaded, so
      // a listener for that event runs after both have had their turn.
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
  // The HTML table rewrites brackets, quotes, ampersand and plus, and leaves slash, backslash and
  // the U+2028 bytes as they are, because they mean nothing special in title text.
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
  // The not-found text is checked as it is embedded, since rendering it changes nothing.
  const std::string pages[] = {
      renderDocumentPage({kHostileTitle, "<p>x</p>\n", {}}),
      renderIndexPage({"dir", indexContent({"./", "a.md"}), {}}),
      std::string(notFoundPageText()),
  };
  for (const std::string& page : pages) {
    EXPECT_EQ(page.find("<!--"), std::string::npos);
    EXPECT_EQ(compactStyle(page).find("/*"), std::string::npos);
    for (const std::string& script : inlineScripts(page)) {
      // Strings are taken out first; otherwise the two slashes in a socket address would be taken
      // for a comment.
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
  // The two equal break entries have to match two different places, because the search moves past
  // each hit; the count further down then rules out a third.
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
  // No template action may be in this page, because its text is used without being filled in.
  EXPECT_EQ(page.find("{{"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST(Pages, IndexPageLayout) {
  const std::string list = indexContent({"./", "a.md"});
  const std::string page = renderIndexPage({"dir", list, {}, "N0nce"});
  EXPECT_EQ(page.find("\n<!DOCTYPE html>\n<html>"), 0u);
  EXPECT_NE(page.find("<title>dir</title>"), std::string::npos);
  EXPECT_NE(page.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
            std::string::npos);
  // The index's own rules first, then those of the tree its script makes.
  EXPECT_TRUE(
      compactStyle(page).starts_with("body{font-family:Arial,Helvetica,sans-serif;}"
                                     ".dark{background:#1d2021;color:#cccccc;}"
                                     ".darka,a:hover,a:visited{color:#458588;}"))
      << compactStyle(page);
  // The body: the checkbox first; the list on a line of its own between blank lines, inside a
  // noscript element (shown as it is without script); then the one script element.
  EXPECT_NE(page.find("<body class=\"dark\">\n" + kCheckbox + "\n"), std::string::npos);
  EXPECT_NE(page.find("<noscript id=\"indexList\">\n\n" + list +
                      "\n\n</noscript>\n<script nonce=\"N0nce\">\n"),
            std::string::npos);
  EXPECT_EQ(inlineScripts(page).size(), 1u);
  EXPECT_EQ(count(page, "<script"), 1u);
  for (const char* absent :
       {">root</a>", "go to root", "id=\"content\"", "katex", "WebSocket", "renderMath"}) {
    EXPECT_EQ(page.find(absent), std::string::npos) << absent;
  }
  EXPECT_NE(page.find("function switchThemeClick()"), std::string::npos);
  EXPECT_TRUE(page.ends_with("</script>\n</body>\n</html>\n"));
}

}  // namespace
}  // namespace quenzel::templates
