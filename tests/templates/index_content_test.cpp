// The index list: its exact pieces, the escaping of link texts, and link targets that reach the
// page route for their path (the relative path, each element with unsafe bytes percent-encoded).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document_name.h"
#include "templates/pages.h"

namespace quenzel::templates {
namespace {

// What the router does to a path segment before the page route sees it.
std::string percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string entry(std::string_view target, std::string_view text) {
  return "\n\t\t<li><a href=\"" + std::string(target) + "\">" + std::string(text) +
         "</a></li>\n\t\t";
}

TEST(IndexContent, FivePiecesPerEntryByteForByte) {
  EXPECT_EQ(indexContent({}), "<ul></ul>");
  EXPECT_EQ(indexContent({"./"}), "<ul>\n\t\t<li><a href=\"./\">./</a></li>\n\t\t</ul>");
  EXPECT_EQ(indexContent({"./", "a.md", "docs", "docs/b.md"}),
            "<ul>"
            "\n\t\t<li><a href=\"./\">./</a></li>\n\t\t"
            "\n\t\t<li><a href=\"a.md\">a.md</a></li>\n\t\t"
            "\n\t\t<li><a href=\"docs\">docs</a></li>\n\t\t"
            "\n\t\t<li><a href=\"docs/b.md\">docs/b.md</a></li>\n\t\t"
            "</ul>");
}

TEST(IndexContent, TargetsAndTexts) {
  struct Case {
    std::string path;
    std::string target;  // as it stands in the href attribute
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a.md", "a.md", "a.md"},
      {".hidden", ".hidden", ".hidden"},
      {"docs/b.md", "docs/b.md", "docs/b.md"},
      {"d/e/f.md", "d/e/f.md", "d/e/f.md"},
      {"my docs/img 1.png", "my%20docs/img%201.png", "my docs/img 1.png"},
      {"d?/e#/f:g.md", "d%3F/e%23/f%3Ag.md", "d?/e#/f:g.md"},
      // "/ws/..." is the live-update route: below a top directory ws the first "/" is %25.
      {"ws", "ws", "ws"},
      {"ws/a.md", "ws%25a.md", "ws/a.md"},
      {"ws/sub/x.md", "ws%25sub/x.md", "ws/sub/x.md"},
      {"wsx/a.md", "wsx/a.md", "wsx/a.md"},
      {"docs/ws/a.md", "docs/ws/a.md", "docs/ws/a.md"},
      {"my notes.md", "my%20notes.md", "my notes.md"},
      {"a#b.md", "a%23b.md", "a#b.md"},
      {"a?b.md", "a%3Fb.md", "a?b.md"},
      {"50%.md", "50%25.md", "50%.md"},
      {"a:b.md", "a%3Ab.md", "a:b.md"},
      {"a\\b.md", "a%5Cb.md", "a\\b.md"},
      {"\xC3\xA9t\xC3\xA9.md", "%C3%A9t%C3%A9.md", "\xC3\xA9t\xC3\xA9.md"},
      {"a<b>&\"'.md", "a%3Cb%3E&amp;%22&#39;.md", "a&lt;b&gt;&amp;&#34;&#39;.md"},
      {"x+y(1),z;w=v@!$*~.md", "x+y(1),z;w=v@!$*~.md", "x+y(1),z;w=v@!$*~.md"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(indexContent({"./", c.path}),
              "<ul>" + entry("./", "./") + entry(c.target, c.text) + "</ul>")
        << c.path;
  }
}

TEST(IndexContent, FirstEntryIsTakenAsGiven) {
  EXPECT_EQ(indexContent({"a b/", "a b/"}),
            "<ul>" + entry("a b/", "a b/") + entry("a%20b/", "a b/") + "</ul>");
  EXPECT_EQ(indexContent({"<&>"}), "<ul>" + entry("&lt;&amp;&gt;", "&lt;&amp;&gt;") + "</ul>");
}

// Every target is a relative path of non-empty elements, resolved against "/" to an address that
// the page route takes (not the live-update route's "/ws/..."), and that the router decodes and
// the page route turns back into the listed path. Names holding "%" cannot make this round trip:
// the page route reads every "%" as "/".
TEST(IndexContent, TargetsLeadBackToTheirPaths) {
  const std::vector<std::string> paths = {
      "./",      "a.md",     "docs",        "docs/b.md", "docs/sub/deep c.md",
      "q?x.md",  "h#x.md",   "a:b.md",      "s p.md",    "\xE2\x82\xAC.md",
      "amp&.md", "apos'.md", "back\\sl.md", ".md",       "a.md.bak",
      "ws",      "ws/a.md",  "ws/s/t u.md", "w s/x.md",  "q?/h#/c:.md"};
  const std::string list = indexContent(paths);
  std::size_t pos = 0;
  for (std::size_t k = 0; k < paths.size(); ++k) {
    pos = list.find("href=\"", pos);
    ASSERT_NE(pos, std::string::npos);
    pos += 6;
    const std::size_t end = list.find('"', pos);
    std::string href = list.substr(pos, end - pos);
    // Undo the attribute's markup escaping.
    for (auto [ref, ch] : {std::pair{"&amp;", '&'}, std::pair{"&#39;", '\''}}) {
      for (std::size_t at = href.find(ref); at != std::string::npos; at = href.find(ref)) {
        href.replace(at, std::string_view(ref).size(), 1, ch);
      }
    }
    if (k == 0) {
      EXPECT_EQ(href, "./");
      continue;
    }
    EXPECT_EQ(href.find_first_of("?#\\: \""), std::string::npos) << href;
    EXPECT_FALSE(href.starts_with('/') || href.ends_with('/')) << href;
    EXPECT_EQ(href.find("//"), std::string::npos) << href;
    const std::string decoded = percentDecode(href);
    EXPECT_FALSE(decoded.starts_with("ws/")) << href;
    EXPECT_EQ(documentName(decoded), paths[k]) << href;
  }
}

}  // namespace
}  // namespace quenzel::templates
