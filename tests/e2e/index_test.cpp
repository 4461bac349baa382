// The index page through the real binary: the walk order (pre-order, byte order of names,
// hidden entries, symbolic links not followed), the exact five pieces per entry with HTML
// escaping, and links that a browser can follow: every link of an index of a tree with
// subdirectories, spaces, "#", "?" and non-ASCII names is resolved as a browser does and
// requested, and must reach the page for its path.
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "tests/e2e/checks.h"

namespace quenzel::e2e {
namespace {

using BinaryIndex = ServerTest;

// Checks the index page against a known directory tree. buildTree fills the served directory and
// returns the entries in the order the page must list them, and parseIndex cuts the answer into
// hrefs and texts. One test compares those pieces directly, while followLinks turns each href into
// a request as a browser on the root page would, sends it and judges the answer by the entry's
// Kind. Parsed links keep their HTML escapes, so an href has to be unescaped before it is used as
// a URL. Files must be in place before the index is requested.
struct Link {
  std::string href;  // as written in the attribute
  std::string text;  // as written between the tags
};

// Parses "<ul>" + entries + "</ul>" where each entry is exactly the five pieces
// "\n\t\t<li><a href=\"", href, "\">", text, "</a></li>\n\t\t". Fails on any other byte.
::testing::AssertionResult parseIndex(const std::string& page, std::vector<Link>& links) {
  std::size_t pos = page.find("<ul>");
  if (pos == std::string::npos) {
    return ::testing::AssertionFailure() << "no <ul>";
  }
  // The pos == 0 test has to come first, since page[pos - 1] would otherwise read before the start
  // of the string.
  if (pos == 0 || page[pos - 1] != '\n') {
    return ::testing::AssertionFailure() << "<ul> does not start a line";
  }
  pos += 4;
  constexpr std::string_view kOpen = "\n\t\t<li><a href=\"";
  constexpr std::string_view kMid = "\">";
  constexpr std::string_view kClose = "</a></li>\n\t\t";
  // Between two entries "\n\t\t" stands twice, once as the end of kClose and once as the start of
  // kOpen. The position only ever moves past text that was found, so it stays within the page and
  // compare cannot throw.
  while (page.compare(pos, kOpen.size(), kOpen) == 0) {
    pos += kOpen.size();
    std::size_t q = page.find('"', pos);
    // The first quote after the href must be directly followed by ">", so a second attribute or a
    // raw quote inside the href fails here.
    if (q == std::string::npos || page.compare(q, kMid.size(), kMid) != 0) {
      return ::testing::AssertionFailure() << "bad href at " << pos;
    }
    Link l;
    l.href = page.substr(pos, q - pos);
    pos = q + kMid.size();
    std::size_t e = page.find(kClose, pos);
    // The first "<" after the tag must be the one that begins kClose. A raw "<" in a name is
    // therefore an error and not part of the text.
    if (e == std::string::npos || page.find('<', pos) != e) {
      return ::testing::AssertionFailure() << "bad link text at " << pos;
    }
    l.text = page.substr(pos, e - pos);
    pos = e + kClose.size();
    links.push_back(std::move(l));
  }
  // With no entries at all the parse still succeeds and leaves links as it was, so callers check
  // the count themselves.
  if (page.compare(pos, 6, "</ul>\n") != 0) {
    return ::testing::AssertionFailure()
           << "unexpected bytes at " << pos << ": " << page.substr(pos, 40);
  }
  return ::testing::AssertionSuccess();
}

bool hasScheme(std::string_view h) {
  std::size_t i = 0;
  if (h.empty() || !ascii::isAlpha(h[0])) {
    return false;
  }
  while (i < h.size() && (ascii::isAlpha(h[i]) || ascii::isDigit(h[i]) || h[i] == '+' ||
                          h[i] == '-' || h[i] == '.')) {
    ++i;
  }
  return i < h.size() && h[i] == ':';
}

// Resolves a link target against http://127.0.0.1:8080/ the way a browser does and returns
// the request target it would send; nullopt when the link leaves the server's paths.
std::optional<std::string> browserTarget(std::string_view href) {
  // A target starting with "//" names another host, so it leaves the site just as one with a
  // scheme does.
  if (hasScheme(href) || href.substr(0, 2) == "//") {
    return std::nullopt;
  }
  // The fragment goes before the query is looked for, because "#" ends both: "a#b?c" is the path
  // "a" with no query, while "a?b#c" keeps the query "b".
  href = href.substr(0, href.find('#'));
  std::string_view query;
  bool hasQuery = false;
  if (std::size_t q = href.find('?'); q != std::string_view::npos) {
    query = href.substr(q + 1);
    href = href.substr(0, q);
    hasQuery = true;
  }
  // The base is the root page, so resolving a relative path needs no more than a leading "/".
  std::string path = href.substr(0, 1) == "/" ? std::string(href) : "/" + std::string(href);
  std::vector<std::string> out;
  std::size_t start = 1;
  for (;;) {
    std::size_t slash = path.find('/', start);
    std::string seg = path.substr(start, slash == std::string::npos ? slash : slash - start);
    std::string l = lower(seg);
    bool last = slash == std::string::npos;
    // A dot segment vanishes, but as the last one it leaves an empty segment to keep the trailing
    // slash. For "./" the path is "/./": the "." adds nothing, the empty last segment is pushed,
    // and the target is "/".
    if (l == "." || l == "%2e") {
      if (last) {
        out.push_back("");
      }
    } else if (l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e") {
      // Going up from the root stays at the root, so extra ".." segments are dropped without
      // error.
      if (!out.empty()) {
        out.pop_back();
      }
      if (last) {
        out.push_back("");
      }
    } else {
      out.push_back(seg);
    }
    if (last) {
      break;
    }
    start = slash + 1;
  }
  auto encode = [](std::string_view s, std::string_view extra) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string r;
    for (char ch : s) {
      // Without the unsigned cast, bytes from 0x80 up could be negative and give a bad index into
      // kHex.
      auto c = static_cast<unsigned char>(ch);
      if (c <= 0x20 || c >= 0x7f || extra.find(ch) != std::string_view::npos) {
        r += '%';
        r += kHex[c >> 4];
        r += kHex[c & 15];
      } else {
        r += ch;
      }
    }
    return r;
  };
  std::string target;
  for (const std::string& seg : out) {
    // "%" is not in the encoded set, so escapes already in the link pass unchanged: "ws%25w.md" is
    // requested as "/ws%25w.md" and not as "/ws%2525w.md".
    target += "/" + encode(seg, "\"<>`{}");
  }
  if (target.empty()) {
    target = "/";
  }
  if (hasQuery) {
    target += "?" + encode(query, "\"<>'");
  }
  return target;
}

// The answer expected when an entry's link is requested. In the tree, a directory gets redirect if
// its name has a dot (docs.d) and notFoundPage if it has none (docs), as does the dotless file
// README. notFoundPage is a 200 answer with a fixed body, whereas missing is a real 404.
enum class Kind { index, page, file, notFoundPage, redirect, missing };

struct Entry {
  std::string path;
  Kind kind;
  std::string expect;  // page: the fragment's paragraph text; file: bytes; redirect: Location
};

// A tree with subdirectories, spaces, "#", "?", non-ASCII and markup characters in names,
// hidden entries and symbolic links, listed in the order the index must show it.
std::vector<Entry> buildTree(ServerProcess& s) {
  // Names are ordered within each directory and children follow their parent directly, which
  // differs from sorting whole paths. "a/z.txt" comes before "a-b.txt" although "-" (0x2d) is less
  // than "/" (0x2f), and all of docs comes before "docs.d". New entries must keep this order.
  std::vector<Entry> e = {
      {"./", Kind::index, ""},
      {".conf", Kind::redirect, ".conf/"},
      {".conf/x.txt", Kind::file, "file conf x\n"},
      {".hidden.txt", Kind::file, "file hidden\n"},
      {"1num.txt", Kind::file, "file 1num\n"},
      {"README", Kind::notFoundPage, ""},
      {"Upper.md", Kind::page, "page upper"},
      {"a", Kind::notFoundPage, ""},
      {"a/z.txt", Kind::file, "file a z\n"},
      {"a-b.txt", Kind::file, "file a-b\n"},
      {"a.md", Kind::page, "page a"},
      {"dangling.txt", Kind::missing, ""},
      {"dir with space", Kind::notFoundPage, ""},
      {"dir with space/in side.md", Kind::page, "page in side"},
      {"docs", Kind::notFoundPage, ""},
      {"docs/b.md", Kind::page, "page b"},
      {"docs/h#sh.md", Kind::page, "page hash"},
      {"docs/pic.png", Kind::file, "\x89PNG\r\n\x1a\nnot really"},
      {"docs/q?m.md", Kind::page, "page question"},
      {"docs/sp ace.txt", Kind::file, "file space\n"},
      {"docs/sub", Kind::notFoundPage, ""},
      {"docs/sub/c.md", Kind::page, "page c"},
      {"docs/sub/\xc3\xbcn\xc3\xaf.md", Kind::page, "page non-ascii"},
      {"docs/v1.2", Kind::redirect, "v1.2/"},
      {"docs/v1.2/notes.md", Kind::page, "page notes"},
      {"docs.d", Kind::redirect, "docs.d/"},
      {"docs.d/e.txt", Kind::file, "file docs.d e\n"},
      {"link-dir", Kind::notFoundPage, ""},
      {"link-file.md", Kind::page, "page a"},
      {"ws", Kind::notFoundPage, ""},
      {"ws/sub", Kind::notFoundPage, ""},
      {"ws/sub/v.md", Kind::page, "page ws sub v"},
      {"ws/w.md", Kind::page, "page ws w"},
      {"x<y&z\"q'>.txt", Kind::file, "file markup\n"},
  };
  for (const Entry& x : e) {
    // link-file.md is left out because it is made as a symbolic link below, and creating a link
    // fails when the name is already taken.
    if (x.kind == Kind::page && x.path != "link-file.md") {
      s.writeFile(x.path, x.expect + "\n");
    } else if (x.kind == Kind::file) {
      s.writeFile(x.path, x.expect);
    }
  }
  s.writeFile("README", "readme\n");
  // Directories that already came into being with their files do no harm here, as
  // create_directories accepts existing ones.
  fs::create_directories(s.served() / "docs" / "sub");
  fs::create_directories(s.served() / "docs.d");
  fs::create_directories(s.served() / "docs" / "v1.2");
  fs::create_directories(s.served() / "ws" / "sub");
  fs::create_directories(s.served() / "dir with space");
  // Link targets are relative to the directory holding the link. The tree lists link-dir without
  // children, although docs has some, and link-file.md is a page under its own name with the text
  // of a.md.
  fs::create_symlink("docs", s.served() / "link-dir");
  fs::create_symlink("a.md", s.served() / "link-file.md");
  fs::create_symlink("nowhere.txt", s.served() / "dangling.txt");
  return e;
}

TEST_F(BinaryIndex, EntriesInWalkOrderWithExactPieces) {
  std::vector<Entry> tree = buildTree(server_);
  auto r = get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(r->header("Content-Type").value_or(""), "text/html; charset=utf-8");
  std::vector<Link> links;
  ASSERT_TRUE(parseIndex(r->body, links)) << r->body;
  std::vector<std::string> texts;
  for (const Link& l : links) {
    texts.push_back(l.text);
  }
  std::vector<std::string> expected;
  for (const Entry& e : tree) {
    expected.push_back(htmlEscape(e.path));
  }
  EXPECT_EQ(texts, expected);
  // The loops below use one index for both lists, so a difference in length has to end the test
  // here.
  ASSERT_EQ(links.size(), tree.size());
  EXPECT_EQ(links[0].href, "./");
  for (std::size_t i = 1; i < links.size(); ++i) {
    SCOPED_TRACE(tree[i].path);
    // HTML escapes are undone before percent escapes, since the href was read out of an HTML
    // attribute and only then is a URL.
    std::string href = htmlUnescape(links[i].href);
    // The attribute is HTML-escaped: no raw markup characters.
    EXPECT_EQ(links[i].href.find_first_of("<>\"'"), std::string::npos) << links[i].href;
    // Nothing a URL path cannot hold raw: spaces, "#", "?", non-ASCII bytes.
    for (unsigned char c : href) {
      EXPECT_TRUE(c > 0x20 && c < 0x7f && c != '#' && c != '?') << "raw byte " << int(c);
    }
    auto decoded = percentDecode(href);
    ASSERT_TRUE(decoded) << href;
    // The page route reads a "%" as "/" too.
    std::string name = *decoded;
    // For "ws%25w.md" the decoded name is "ws%w.md", and the replacement gives back the path
    // "ws/w.md". This works because no name in the tree contains a "%" of its own.
    std::replace(name.begin(), name.end(), '%', '/');
    EXPECT_EQ(name, tree[i].path) << href;
    EXPECT_FALSE(decoded->starts_with("ws/")) << href;
  }
  // Plain names stay plain, and "/" stays "/": links are the natural relative paths.
  auto hrefOf = [&](std::string_view path) {
    // Gives the href exactly as written in the page, without unescaping. A path that is not in the
    // tree yields a text that matches none of the expected links.
    for (std::size_t i = 0; i < tree.size(); ++i) {
      if (tree[i].path == path) {
        return links[i].href;
      }
    }
    return std::string("(missing)");
  };
  EXPECT_EQ(hrefOf("a.md"), "a.md");
  EXPECT_EQ(hrefOf("docs/b.md"), "docs/b.md");
  EXPECT_EQ(hrefOf("docs/sub/c.md"), "docs/sub/c.md");
  // "/ws/..." is the live-update route: below ws the first "/" goes as %25.
  EXPECT_EQ(hrefOf("ws/w.md"), "ws%25w.md");
  EXPECT_EQ(hrefOf("ws/sub/v.md"), "ws%25sub/v.md");
}

TEST_F(BinaryIndex, PageFrame) {
  server_.writeFile("a.md", "a\n");
  auto r = get("/");
  ASSERT_TRUE(r);
  const std::string& b = r->body;
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(b[0], '\n');
  EXPECT_EQ(lower(b.substr(1, 15)), "<!doctype html>");
  EXPECT_NE(b.find("<title>dir</title>"), std::string::npos);
  EXPECT_NE(b.find("id=\"themeSwitcher\""), std::string::npos);
  EXPECT_NE(b.find("\n\n<ul>"), std::string::npos) << "list not after a blank line";
  EXPECT_NE(b.find("</ul>\n\n"), std::string::npos) << "list not before a blank line";
  // The list stands in a noscript element: the page's script shows it as a tree, a browser
  // without script shows it as it is.
  EXPECT_NE(b.find("<noscript id=\"indexList\">\n\n<ul>"), std::string::npos);
  EXPECT_NE(b.find("</ul>\n\n</noscript>\n<script"), std::string::npos);
  EXPECT_NE(b.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
            std::string::npos);
  EXPECT_EQ(b.find("id=\"content\""), std::string::npos);
  EXPECT_EQ(b.find("katex"), std::string::npos);
  EXPECT_EQ(b.find("WebSocket"), std::string::npos);
  EXPECT_EQ(b.find("<!--"), std::string::npos);
}

// Nothing is written first, so the only entry is the served directory itself, whose text and link
// are both "./".
TEST_F(BinaryIndex, EmptyDirectoryListsItself) {
  auto r = get("/");
  ASSERT_TRUE(r);
  std::vector<Link> links;
  ASSERT_TRUE(parseIndex(r->body, links)) << r->body;
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].href, "./");
  EXPECT_EQ(links[0].text, "./");
}

TEST_F(BinaryIndex, UnreadableDirectoryListedWithoutChildren) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root reads directories whatever their mode";
  }
  server_.writeFile("a/hidden-by-mode.txt", "x");
  server_.writeFile("b/seen.txt", "y");
  // The mode is changed only after the file inside has been written, since afterwards the
  // directory could not be entered.
  fs::permissions(server_.served() / "a", fs::perms::none);
  auto r = get("/");
  ASSERT_TRUE(r);
  std::vector<Link> links;
  ASSERT_TRUE(parseIndex(r->body, links)) << r->body;
  std::vector<std::string> texts;
  for (const Link& l : links) {
    texts.push_back(l.text);
  }
  // "a" is still listed because its name is read from its parent, and "b/seen.txt" shows that the
  // walk goes on after the directory it could not read.
  EXPECT_EQ(texts, (std::vector<std::string>{"./", "a", "b", "b/seen.txt"}));
}

// The paragraph text inside the content box of a document page, or "(none)".
std::string boxParagraph(const std::string& page) {
  std::size_t id = page.find("id=\"content\"");
  // A search starting at npos finds nothing, so a missing id or tag carries through to the one
  // check below.
  std::size_t a = page.find("<p>", id);
  std::size_t b = page.find("</p>", a);
  if (id == std::string::npos || a == std::string::npos || b == std::string::npos) {
    return "(none)";
  }
  return page.substr(a + 3, b - a - 3);
}

// Requests the link of every listed entry and compares the answer with what the tree expects. It
// returns void because the ASSERT macros need that; a failed one leaves this function only, not
// the calling test.
void followLinks(ServerProcess& server, const std::vector<Entry>& tree) {
  auto index = get("/");
  ASSERT_TRUE(index);
  std::vector<Link> links;
  ASSERT_TRUE(parseIndex(index->body, links)) << index->body;
  // A name without a dot gets the fixed not-found page whether or not the file exists, so this
  // answer serves as the reference body for the notFoundPage entries.
  auto notFound = get("/README");
  ASSERT_TRUE(notFound);
  for (const Link& link : links) {
    const Entry* entry = nullptr;
    for (const Entry& e : tree) {
      // Entries are found by their escaped text and not by position, so the listing order plays no
      // part in this check.
      if (htmlEscape(e.path) == link.text) {
        entry = &e;
      }
    }
    ASSERT_NE(entry, nullptr) << "unexpected entry " << link.text;
    SCOPED_TRACE(entry->path + " via href " + link.href);
    // A browser undoes the HTML escapes of an attribute before it resolves the link, so the same
    // is done here.
    auto target = browserTarget(htmlUnescape(link.href));
    ASSERT_TRUE(target) << "the browser leaves the site for this link";
    auto r = get(*target);
    ASSERT_TRUE(r) << "no answer for " << *target;
    switch (entry->kind) {
      case Kind::index:
        EXPECT_EQ(r->status, 200);
        EXPECT_NE(r->body.find("<title>dir</title>"), std::string::npos);
        break;
      case Kind::page:
        EXPECT_EQ(r->status, 200);
        EXPECT_NE(r->body.find("<title>" + htmlEscape(entry->path) + "</title>"), std::string::npos)
            << r->body.substr(0, 200);
        EXPECT_EQ(boxParagraph(r->body), entry->expect);
        break;
      case Kind::file:
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, entry->expect);
        break;
      case Kind::notFoundPage:
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, notFound->body);
        break;
      case Kind::redirect:
        EXPECT_EQ(r->status, 301);
        EXPECT_EQ(r->header("Location").value_or(""), entry->expect);
        break;
      case Kind::missing:
        EXPECT_EQ(r->status, 404);
        break;
    }
  }
  // The loop only proves that each link shown belongs to a known entry; the count catches a list
  // that is too short.
  EXPECT_EQ(links.size(), tree.size());
  (void)server;
}

TEST_F(BinaryIndex, EveryLinkReachesItsPage) {
  std::vector<Entry> tree = buildTree(server_);
  followLinks(server_, tree);
}

// A name whose first segment reads like a URL scheme ("c:") must still link to the page.
TEST_F(BinaryIndex, ColonNamesLinkToTheirPage) {
  // Written bare, both names would satisfy hasScheme ("my.file" is a valid scheme because dots are
  // allowed), and browserTarget would return nullopt. The href therefore has to keep the colon
  // from being read that way.
  server_.writeFile("c:d.md", "page colon\n");
  server_.writeFile("my.file:x.txt", "file colon");
  std::vector<Entry> tree = {
      {"./", Kind::index, ""},
      {"c:d.md", Kind::page, "page colon"},
      {"my.file:x.txt", Kind::file, "file colon"},
  };
  followLinks(server_, tree);
}

}  // namespace
}  // namespace quenzel::e2e
