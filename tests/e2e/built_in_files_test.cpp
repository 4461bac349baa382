// The built-in libraries through the real binary: the files under /%25katex@0.13.11/,
// /%25highlight.js@11.13.0/ and /%25mermaid@13.0.0/ with their types and a long cache lifetime,
// 404 for other names there, and files of the served directory with the same names still served
// as they are.
#include <fstream>
#include <sstream>

#include "tests/e2e/checks.h"

namespace quenzel::e2e {
namespace {

using BinaryBuiltInFiles = ServerTest;

// A file of third_party/.
std::string repoFile(const std::string& name) {
  std::ifstream in(std::string(QUENZEL_THIRD_PARTY_DIR) + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(BinaryBuiltInFiles, FilesWithTypesAndCaching) {
  const struct {
    const char* target;
    const char* file;
    const char* type;
  } cases[] = {
      {"/%25katex@0.13.11/katex.min.css", "katex/dist/katex.min.css", "text/css; charset=utf-8"},
      {"/%25katex@0.13.11/katex.min.js", "katex/dist/katex.min.js",
       "text/javascript; charset=utf-8"},
      {"/%25katex@0.13.11/contrib/auto-render.min.js", "katex/dist/contrib/auto-render.min.js",
       "text/javascript; charset=utf-8"},
      {"/%25katex@0.13.11/fonts/KaTeX_Math-Italic.woff2",
       "katex/dist/fonts/KaTeX_Math-Italic.woff2", "font/woff2"},
      {"/%25highlight.js@11.13.0/highlight.min.js", "highlight.js/highlight.min.js",
       "text/javascript; charset=utf-8"},
      {"/%25highlight.js@11.13.0/languages.json", "highlight.js/languages.json",
       "application/json"},
      {"/%25highlight.js@11.13.0/languages/dockerfile.min.js",
       "highlight.js/languages/dockerfile.min.js", "text/javascript; charset=utf-8"},
      {"/%25mermaid@13.0.0/mermaid.min.js", "mermaid/dist/mermaid.min.js",
       "text/javascript; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto r = get(c.target);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->statusLine, "HTTP/1.1 200 OK") << c.target;
    EXPECT_EQ(r->header("Content-Type").value_or(""), c.type) << c.target;
    EXPECT_EQ(r->header("Cache-Control").value_or(""), "public, max-age=31536000, immutable");
    const std::string expected = repoFile(c.file);
    EXPECT_FALSE(expected.empty()) << c.file;
    ASSERT_EQ(r->body.size(), expected.size()) << c.target;
    EXPECT_TRUE(r->body == expected) << c.target;
    expectWellFormedHead(*r);
  }
}

TEST_F(BinaryBuiltInFiles, OtherNamesUnderThePrefixesAreNotFound) {
  for (const char* target :
       {"/%25katex@0.13.11/nope.js", "/%25katex@0.13.11/fonts/nope.woff2",
        "/%25katex@0.13.11/a/b/c.css", "/%25highlight.js@11.13.0/LICENSE",
        "/%25highlight.js@11.13.0/languages/nope.min.js", "/%25mermaid@13.0.0/mermaid.js"}) {
    auto r = get(target);
    ASSERT_TRUE(r) << target;
    expectPlainError(*r, "HTTP/1.1 404 Not Found", "404 page not found\n");
  }
}

// A path beginning with "%25" names no file of the served directory: the page route reads the
// "%" as a leading "/" and answers with the not-found page, so the prefix hides nothing.
TEST_F(BinaryBuiltInFiles, ThePrefixIsANameThePageRouteRefuses) {
  server_.writeFile("katex@0.13.12/katex.min.css", "body{}\n");
  server_.writeFile("mermaid@13.0.1/mermaid.min.js", "x\n");
  for (const char* target : {"/%25katex@0.13.12/katex.min.css", "/%25katex@0.13.11.md",
                             "/%25mermaid@13.0.1/mermaid.min.js", "/%25highlight.js@11.13.0"}) {
    auto r = get(target);
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->statusLine, "HTTP/1.1 200 OK") << target;
    EXPECT_EQ(r->header("Content-Type").value_or(""), "text/html; charset=utf-8") << target;
    EXPECT_NE(r->body.find("File doesn't exist"), std::string::npos) << target;
  }
}

TEST_F(BinaryBuiltInFiles, ServedFilesOfTheSameNamesStayReachable) {
  const struct {
    const char* file;
    const char* body;
  } cases[] = {{"katex.min.css", "body{}\n"}, {"mermaid@13.0.0/mermaid.min.js", "x\n"}};
  for (const auto& c : cases) {
    server_.writeFile(c.file, c.body);
    auto r = get(std::string("/") + c.file);
    ASSERT_TRUE(r) << c.file;
    EXPECT_EQ(r->statusLine, "HTTP/1.1 200 OK") << c.file;
    EXPECT_EQ(r->body, c.body) << c.file;
  }
}

}  // namespace
}  // namespace quenzel::e2e
