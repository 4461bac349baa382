// Documents and files in subdirectories by their natural paths, through the real binary: a page
// in docs/ whose relative images and links, followed as a browser resolves them, all arrive; the
// "%" form of the same name; the live-update route under both forms; and HEAD on every route.
#include <algorithm>
#include <fstream>
#include <set>

#include "tests/e2e/checks.h"

namespace quenzel::e2e {
namespace {

using BinarySubdirs = ServerTest;

std::string titleOf(const std::string& page) {
  std::size_t a = page.find("<title>");
  std::size_t b = page.find("</title>");
  if (a == std::string::npos || b == std::string::npos || b < a) {
    return "(no title)";
  }
  return page.substr(a + 7, b - a - 7);
}

// The HTML between the content box's start tag and its end tag.
std::string contentBox(const std::string& page) {
  std::size_t id = page.find("id=\"content\"");
  std::size_t start = page.find('>', id);
  // The box closes just before the maths stylesheet's link; the page's script holds "</div>" too.
  std::size_t end = page.find("</div>\n<link rel=\"stylesheet\"", start);
  if (id == std::string::npos || start == std::string::npos || end == std::string::npos) {
    return "(no content box)";
  }
  return page.substr(start + 1, end - start - 1);
}

// Every value of the attributes src="..." and href="..." in html, markup escapes undone.
std::vector<std::string> references(const std::string& html) {
  std::vector<std::string> refs;
  for (std::string_view attr : {" src=\"", " href=\""}) {
    for (std::size_t at = html.find(attr); at != std::string::npos; at = html.find(attr, at)) {
      at += attr.size();
      refs.push_back(htmlUnescape(html.substr(at, html.find('"', at) - at)));
    }
  }
  return refs;
}

// A relative reference resolved against the page's path as a browser does (dot segments
// removed); the reference holds no query, fragment or scheme.
std::string resolve(std::string_view base, std::string_view ref) {
  std::string joined = ref.starts_with('/')
                           ? std::string(ref)
                           : std::string(base.substr(0, base.rfind('/') + 1)) + std::string(ref);
  std::vector<std::string_view> out;
  std::string_view rest = std::string_view(joined).substr(1);
  for (;;) {
    std::size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (seg == "..") {
      if (!out.empty()) {
        out.pop_back();
      }
    } else if (seg != ".") {
      out.push_back(seg);
    }
    if (slash == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  std::string path;
  for (std::string_view seg : out) {
    path += '/';
    path += seg;
  }
  return path.empty() ? "/" : path;
}

constexpr std::string_view kPng = "\x89PNG\r\n\x1a\nimage d";

void writeDocsTree(ServerProcess& s) {
  s.writeFile("docs/guide.md",
              "# Guide\n\n![d](img/d.png)\n\n[other](other.md) [top](../top.md) "
              "[deep](sub/deep.md) [notes](../v1.2/notes.md)\n\n<img src=\"img/e.svg\">\n");
  s.writeFile("docs/img/d.png", kPng);
  s.writeFile("docs/img/e.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n");
  s.writeFile("docs/other.md", "other page\n");
  s.writeFile("docs/sub/deep.md", "deep page\n");
  s.writeFile("top.md", "top page\n");
  s.writeFile("v1.2/notes.md", "notes page\n");
}

TEST_F(BinarySubdirs, RelativeReferencesOfAPageInASubdirectoryArrive) {
  writeDocsTree(server_);
  auto page = get("/docs/guide.md");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(titleOf(page->body), "docs/guide.md");
  const std::string box = contentBox(page->body);
  std::vector<std::string> refs = references(box);
  std::sort(refs.begin(), refs.end());
  EXPECT_EQ(refs, (std::vector<std::string>{"../top.md", "../v1.2/notes.md", "img/d.png",
                                            "img/e.svg", "other.md", "sub/deep.md"}))
      << box;
  struct Expect {
    std::string target;
    std::string title;  // for a document page
    std::string bytes;  // for a file
  };
  const std::vector<Expect> expected = {
      {"/docs/img/d.png", "", std::string(kPng)},
      {"/docs/img/e.svg", "", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n"},
      {"/docs/other.md", "docs/other.md", ""},
      {"/top.md", "top.md", ""},
      {"/docs/sub/deep.md", "docs/sub/deep.md", ""},
      {"/v1.2/notes.md", "v1.2/notes.md", ""},
  };
  for (const std::string& ref : refs) {
    const std::string target = resolve("/docs/guide.md", ref);
    SCOPED_TRACE(ref + " -> " + target);
    auto it = std::find_if(expected.begin(), expected.end(),
                           [&](const Expect& e) { return e.target == target; });
    ASSERT_NE(it, expected.end());
    auto r = get(target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    if (it->title.empty()) {
      EXPECT_EQ(r->body, it->bytes);
    } else {
      EXPECT_EQ(titleOf(r->body), it->title);
      EXPECT_EQ(r->body.find("File doesn't exist"), std::string::npos);
    }
  }
  EXPECT_EQ(get("/docs/img/d.png")->header("Content-Type").value_or(""), "image/png");
}

TEST_F(BinarySubdirs, NaturalAndPercentFormsGiveTheSamePage) {
  writeDocsTree(server_);
  auto natural = get("/docs/guide.md");
  auto percent = get("/docs%25guide.md");
  auto mixed = get("/docs/sub%25deep.md");
  ASSERT_TRUE(natural && percent && mixed);
  EXPECT_EQ(withoutNonces(natural->body), withoutNonces(percent->body));
  EXPECT_EQ(titleOf(mixed->body), "docs/sub/deep.md");
  EXPECT_TRUE(server_.waitForLogLine("docs/guide.md")) << server_.stderrText();
  EXPECT_TRUE(server_.waitForLogLine("docs/sub/deep.md")) << server_.stderrText();
}

TEST_F(BinarySubdirs, LastElementDecidesAndRefusalStillHolds) {
  writeDocsTree(server_);
  server_.writeFile("v1.2/README", "readme\n");
  server_.writeFile("a.md/inner", "inner\n");
  { std::ofstream(server_.root() / "secret.md") << "TOP SECRET\n"; }
  auto notFound = get("/README");
  ASSERT_TRUE(notFound);
  ASSERT_NE(notFound->body.find("File doesn't exist"), std::string::npos);
  // A dotless last element gives the not-found page whatever the directories hold, and so does
  // a refused name (a ".." element, or a leading "/").
  for (const char* target :
       {"/v1.2/README", "/a.md/inner", "/docs/img", "/docs/..%25..%25secret.md",
        "/docs/%2e%2e%25..%25secret.md", "/%25etc/passwd.md"}) {
    SCOPED_TRACE(target);
    auto r = get(target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, notFound->body);
  }
  // Path cleaning comes first: ".." in the request path is a redirect, never a name.
  auto up = get("/docs/../secret.md");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->status, 301);
  EXPECT_EQ(up->header("Location").value_or(""), "/secret.md");
  // A subdirectory with a dot is sent to the static responder, which redirects to its "/" form.
  server_.writeFile("docs/sub.d/x.txt", "x\n");
  auto dir = get("/docs/sub.d");
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->status, 301);
  EXPECT_EQ(dir->header("Location").value_or(""), "sub.d/");
  auto slash = get("/docs/sub.d/");
  ASSERT_TRUE(slash);
  expectPlainError(*slash, "HTTP/1.1 404 Not Found", "404 page not found\n");
}

// The upgrade request a page's live-update client sends.
std::string upgradeRequest(std::string_view target) {
  return "GET " + std::string(target) +
         " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

TEST_F(BinarySubdirs, LiveUpdateRouteTakesBothForms) {
  writeDocsTree(server_);
  for (const char* target : {"/ws/docs/guide.md", "/ws/docs%25guide.md"}) {
    SCOPED_TRACE(target);
    RawClient client;
    ASSERT_TRUE(client.send(upgradeRequest(target)));
    auto r = client.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->statusLine, "HTTP/1.1 101 Switching Protocols");
    EXPECT_EQ(r->header("Sec-WebSocket-Accept").value_or(""), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  }
  EXPECT_TRUE(server_.waitForLogLine("websocket docs/guide.md")) << server_.stderrText();
  // A top directory named ws: "/ws/..." stays the live-update route, the "%" form the page route.
  server_.writeFile("ws/w.md", "in ws\n");
  auto page = get("/ws%25w.md");
  ASSERT_TRUE(page);
  EXPECT_EQ(titleOf(page->body), "ws/w.md");
  auto live = get("/ws/w.md");
  ASSERT_TRUE(live);
  EXPECT_NE(live->status, 200) << "a plain GET reached the page route";
  RawClient client;
  ASSERT_TRUE(client.send(upgradeRequest("/ws/ws/w.md")));
  auto r = client.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 101);
}

// A HEAD answer carries the GET's status and header fields, Content-Length included, and no
// body: the next answer on the connection starts right after its head.
TEST_F(BinarySubdirs, HeadOnEveryRoute) {
  writeDocsTree(server_);
  server_.writeFile("README", "readme\n");
  auto lastModified = get("/docs/img/d.png")->header("Last-Modified").value_or("");
  ASSERT_FALSE(lastModified.empty());
  struct Case {
    std::string target;
    std::string extra;
  };
  const Case cases[] = {
      {"/", ""},
      {"/docs/guide.md", ""},
      {"/docs%25guide.md", ""},
      {"/README", ""},
      {"/docs/img/d.png", ""},
      {"/docs/img/d.png", "If-Modified-Since: " + lastModified + "\r\n"},
      {"/missing.txt", ""},
      {"/docs/", ""},
      {"//docs/guide.md", ""},
      {"/ws/docs/guide.md", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.extra);
    auto got = get(c.target, c.extra);
    ASSERT_TRUE(got);
    RawClient client;
    std::string head = getRequest(c.target, c.extra);
    head.replace(0, 3, "HEAD");
    ASSERT_TRUE(client.send(head + getRequest("/README")));
    auto r = client.readResponse(/*bodyless=*/true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->statusLine, got->statusLine);
    EXPECT_EQ(semanticHeaders(*r), semanticHeaders(*got));
    EXPECT_FALSE(r->header("Allow"));
    for (const Header& h : got->headers) {
      if (lower(h.name) != "date" && lower(h.name) != "connection") {
        EXPECT_EQ(withoutNonces(r->header(h.name).value_or("(none)")), withoutNonces(h.value))
            << h.name;
      }
    }
    auto next = client.readResponse();
    ASSERT_TRUE(next) << "no second answer after HEAD";
    EXPECT_EQ(next->statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(next->body, get("/README")->body);
  }
}

}  // namespace
}  // namespace quenzel::e2e
