// The page route through the real binary: the document page (type, escaped title, the
// fragment in the content box), a missing Markdown file (empty box, red error lines on
// stdout), the not-found page for names without a dot, directories and refused names, the
// document name logged as a line of its own, and the policy that each of our pages carries.
#include <algorithm>
#include <fstream>
#include <thread>

#include "tests/e2e/checks.h"

namespace quenzel::e2e {
namespace {

using BinaryPages = ServerTest;

// The text between the start tag of the element with id "content" and its end tag.
std::optional<std::string> contentBox(const std::string& page) {
  std::size_t id = page.find("id=\"content\"");
  if (id == std::string::npos) {
    return std::nullopt;
  }
  std::size_t open = page.rfind('<', id);
  std::size_t start = page.find('>', id);
  std::size_t end = page.find("</div>", start);
  if (open == std::string::npos || page.compare(open, 4, "<div") != 0 ||
      start == std::string::npos || end == std::string::npos) {
    return std::nullopt;
  }
  return page.substr(start + 1, end - start - 1);
}

std::string_view trimWhite(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string titleOf(const std::string& page) {
  std::size_t a = page.find("<title>");
  std::size_t b = page.find("</title>");
  if (a == std::string::npos || b == std::string::npos || b < a) {
    return "(no title)";
  }
  return page.substr(a + 7, b - a - 7);
}

void expectHtmlPage(const RawResponse& r) {
  EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.header("Content-Type").value_or(""), "text/html; charset=utf-8");
  // Besides the framing headers only the type and the policy that runs only the page's scripts.
  EXPECT_EQ(semanticHeaders(r), (std::set<std::string>{"content-type", "content-security-policy"}));
  EXPECT_EQ(r.body.find("<!--"), std::string::npos) << "comment in the page as sent";
  ASSERT_FALSE(r.body.empty());
  EXPECT_EQ(r.body[0], '\n');
  EXPECT_EQ(lower(r.body.substr(1, 15)), "<!doctype html>");
  expectWellFormedHead(r);
}

TEST_F(BinaryPages, DocumentPageHoldsTheFragment) {
  server_.writeFile("a.md", "Hello *world*\n");
  auto r = get("/a.md");
  ASSERT_TRUE(r);
  expectHtmlPage(*r);
  EXPECT_EQ(titleOf(r->body), "a.md");
  auto box = contentBox(r->body);
  ASSERT_TRUE(box) << r->body;
  EXPECT_EQ(trimWhite(*box), "<p>Hello <em>world</em></p>");
  EXPECT_NE(r->body.find("themeSwitcher"), std::string::npos);
  EXPECT_NE(r->body.find("go to root"), std::string::npos);
  EXPECT_NE(r->body.find("katex@0.13.11/dist/katex.min.js"), std::string::npos);
  EXPECT_NE(r->body.find("integrity=\"sha384-"), std::string::npos);
}

TEST_F(BinaryPages, MarkdownIsDecidedByTheSecondPiece) {
  struct Case {
    const char* file;
    const char* target;
    bool page;
  };
  const Case cases[] = {
      {"a.md.bak", "/a.md.bak", true},
      {".md", "/.md", true},
      {"notes.final.md", "/notes.final.md", false},
      {"a.MD", "/a.MD", false},
      {"sub/b.md", "/sub%25b.md", true},
      {"x.markdown", "/x.markdown", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    server_.writeFile(c.file, "body text\n");
    auto r = get(c.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    if (c.page) {
      auto box = contentBox(r->body);
      ASSERT_TRUE(box);
      EXPECT_EQ(trimWhite(*box), "<p>body text</p>");
      EXPECT_EQ(titleOf(r->body), c.file);
    } else {
      EXPECT_EQ(r->body, "body text\n");
    }
  }
}

TEST_F(BinaryPages, TitleIsEscapedForTheTitleElement) {
  struct Case {
    const char* file;
    const char* title;
  };
  const Case cases[] = {
      {"a<&b.md", "a&lt;&amp;b.md"},
      {"q\"'+>.md", "q&#34;&#39;&#43;&gt;.md"},
      {"\xc3\xa9t\xc3\xa9 x.md", "\xc3\xa9t\xc3\xa9 x.md"},
      {"d/e f.md", "d/e f.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    server_.writeFile(c.file, "t\n");
    std::string name = c.file;
    std::string variable;
    for (char ch : name) {
      variable += ch == '/' ? '%' : ch;
    }
    auto r = get("/" + pathEscape(variable));
    ASSERT_TRUE(r);
    expectHtmlPage(*r);
    EXPECT_EQ(titleOf(r->body), c.title);
  }
}

TEST_F(BinaryPages, MissingMarkdownGivesEmptyBoxAndRedLines) {
  auto r = get("/gone.md");
  ASSERT_TRUE(r);
  expectHtmlPage(*r);
  EXPECT_EQ(titleOf(r->body), "gone.md");
  auto box = contentBox(r->body);
  ASSERT_TRUE(box);
  EXPECT_EQ(trimWhite(*box), "");
  // stdout is a file here, so the lines come without colour: the name, then the failure.
  std::string out = server_.stdoutText();
  EXPECT_EQ(out.rfind("gone.md\n", 0), 0u) << out;
  EXPECT_NE(out.find("no such file or directory\n"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "colour codes on a non-terminal stdout";
}

TEST_F(BinaryPages, NotFoundPageForDotlessAndRefusedNames) {
  server_.writeFile("README", "readme text\n");
  server_.writeFile("docs/x.md", "x\n");
  server_.writeFile("ws", "ws file\n");
  // Outside the served directory: a refused name must never reach it.
  { std::ofstream(server_.root() / "secret.md") << "TOP SECRET\n"; }
  auto reference = get("/README");
  ASSERT_TRUE(reference);
  expectHtmlPage(*reference);
  EXPECT_NE(reference->body.find("File doesn't exist"), std::string::npos);
  EXPECT_NE(reference->body.find("Back to dir menu"), std::string::npos);
  EXPECT_EQ(reference->body.find("readme text"), std::string::npos);
  for (const char* target : {"/docs", "/ws", "/nothing", "/..%25secret.md", "/%25etc%25passwd.md",
                             "/docs%25..%25..%25secret.md", "/%2e%2e%25secret.md", "/..%25x"}) {
    SCOPED_TRACE(target);
    auto r = get(target);
    ASSERT_TRUE(r);
    expectHtmlPage(*r);
    EXPECT_EQ(r->body, reference->body) << "not the fixed not-found page";
  }
}

TEST_F(BinaryPages, DocumentNameIsLoggedAsItsOwnLine) {
  server_.writeFile("d/b.md", "b\n");
  auto r = get("/d%25b.md");
  ASSERT_TRUE(r);
  EXPECT_EQ(titleOf(r->body), "d/b.md");
  EXPECT_TRUE(server_.waitForLogLine("d/b.md")) << server_.stderrText();
  auto refused = get("/..%25secret.md");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(server_.waitForLogLine("../secret.md")) << server_.stderrText();
  for (const std::string& line : logMessages(server_.stderrText())) {
    EXPECT_NE(line[0], '!') << "unstamped log line: " << line;
  }
}

// The start tags of the page's script elements.
std::vector<std::string> scriptTags(const std::string& page) {
  std::vector<std::string> tags;
  for (std::size_t at = page.find("<script"); at != std::string::npos;
       at = page.find("<script", at + 1)) {
    tags.push_back(page.substr(at, page.find('>', at) + 1 - at));
  }
  return tags;
}

// Each of our pages lets only its own scripts run: its script elements by a nonce that is new in
// every answer, nothing inline besides; no plugins, no base address. A document's own script
// goes out as written (only the browser refuses it), and the static responder's HTML files go
// out without a policy, as the files they are.
TEST_F(BinaryPages, EveryPageRunsOnlyItsOwnScripts) {
  const std::string document = "# Doc\n\n<script>\nalert(1);\n</script>\n";
  server_.writeFile("doc.md", document);
  server_.writeFile("page.html", "<!DOCTYPE html><script>alert(1)</script>\n");
  struct Case {
    const char* target;
    bool runsScripts;
  };
  const Case cases[] = {{"/doc.md", true}, {"/", true}, {"/README", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto first = get(c.target);
    auto second = get(c.target);
    ASSERT_TRUE(first && second);
    const std::string policy = first->header("Content-Security-Policy").value_or("");
    EXPECT_TRUE(policy.ends_with("; object-src 'none'; base-uri 'none'; frame-src https:"))
        << policy;
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
    std::vector<std::string> tags = scriptTags(first->body);
    if (!c.runsScripts) {
      EXPECT_EQ(policy.rfind("script-src 'none';", 0), 0u) << policy;
      EXPECT_TRUE(tags.empty());
      continue;
    }
    ASSERT_EQ(policy.rfind("script-src 'nonce-", 0), 0u) << policy;
    const std::string nonce = policy.substr(18, policy.find('\'', 18) - 18);
    EXPECT_EQ(nonce.size(), 22u) << policy;
    EXPECT_NE(second->header("Content-Security-Policy").value_or(""), policy) << "nonce reused";
    EXPECT_EQ(second->header("Content-Security-Policy").value_or("").size(), policy.size());
    if (c.target == std::string_view("/doc.md")) {
      ASSERT_FALSE(tags.empty());
      EXPECT_EQ(tags.front(), "<script>") << "the document's script, as written";
      tags.erase(tags.begin());
    }
    EXPECT_FALSE(tags.empty());
    for (const std::string& tag : tags) {
      EXPECT_NE(tag.find(" nonce=\"" + nonce + "\""), std::string::npos) << tag;
    }
  }
  auto file = get("/page.html");
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->header("Content-Security-Policy")) << "a static file was changed";
  EXPECT_EQ(file->body, "<!DOCTYPE html><script>alert(1)</script>\n");
}

// Red error lines go to stdout in colour only when it is a terminal and TERM is not "dumb".
TEST(BinaryRedLines, ColourOnATerminalUnlessDumb) {
  for (const char* term : {"xterm", "dumb"}) {
    SCOPED_TRACE(term);
    bool colour = std::string_view(term) != "dumb";
    ServerProcess server;
    server.stdoutOnTerminal(term);
    ASSERT_TRUE(server.start());
    auto r = get("/gone.md");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    std::string out;
    auto deadline = Clock::now() + kIoTimeout;
    while ((out = server.stdoutText()).find("no such file or directory\n") == std::string::npos &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(Millis(5));
    }
    if (colour) {
      std::this_thread::sleep_for(Millis(50));  // the reset sequence may trail
      out = server.stdoutText();
    }
    const std::string red = colour ? "\x1b[31m" : "";
    const std::string reset = colour ? "\x1b[0m" : "";
    // Two lines: the name, then the failure's text; each is red, newline, reset.
    std::string first = red + "gone.md\n" + reset;
    ASSERT_EQ(out.substr(0, first.size()), first) << out;
    std::string second = out.substr(first.size());
    EXPECT_EQ(second.substr(0, red.size()), red) << out;
    std::string tail = "no such file or directory\n" + reset;
    ASSERT_GE(second.size(), tail.size()) << out;
    EXPECT_EQ(second.substr(second.size() - tail.size()), tail) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    server.stop();
  }
}

}  // namespace
}  // namespace quenzel::e2e
