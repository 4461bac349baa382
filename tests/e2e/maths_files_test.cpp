// The maths library's own copy through the real binary: the files under /%25katex@0.13.11/ with
// their types and a long cache lifetime, 404 for other names there, and files of the served
// directory with the same names still served as they are.
#include <fstream>
#include <sstream>

#include "tests/e2e/checks.h"

namespace quenzel::e2e {
namespace {

using BinaryMathsFiles = ServerTest;

std::string repoFile(const std::string& name) {
  std::ifstream in(std::string(QUENZEL_MATHS_DIR) + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(BinaryMathsFiles, FilesWithTypesAndCaching) {
  const struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"katex.min.css", "text/css; charset=utf-8"},
      {"katex.min.js", "text/javascript; charset=utf-8"},
      {"contrib/auto-render.min.js", "text/javascript; charset=utf-8"},
      {"fonts/KaTeX_Math-Italic.woff2", "font/woff2"},
  };
  for (const auto& c : cases) {
    auto r = get(std::string("/%25katex@0.13.11/") + c.name);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->statusLine, "HTTP/1.1 200 OK") << c.name;
    EXPECT_EQ(r->header("Content-Type").value_or(""), c.type) << c.name;
    EXPECT_EQ(r->header("Cache-Control").value_or(""), "public, max-age=31536000, immutable");
    EXPECT_EQ(r->body, repoFile(c.name)) << c.name;
    expectWellFormedHead(*r);
  }
}

TEST_F(BinaryMathsFiles, OtherNamesUnderThePrefixAreNotFound) {
  for (const char* target : {"/%25katex@0.13.11/nope.js", "/%25katex@0.13.11/fonts/nope.woff2",
                             "/%25katex@0.13.11/a/b/c.css"}) {
    auto r = get(target);
    ASSERT_TRUE(r) << target;
    expectPlainError(*r, "HTTP/1.1 404 Not Found", "404 page not found\n");
  }
}

// A path beginning with "%25" names no file of the served directory: the page route reads the
// "%" as a leading "/" and answers with the not-found page, so the prefix hides nothing.
TEST_F(BinaryMathsFiles, ThePrefixIsANameThePageRouteRefuses) {
  server_.writeFile("katex@0.13.12/katex.min.css", "body{}\n");
  for (const char* target : {"/%25katex@0.13.12/katex.min.css", "/%25katex@0.13.11.md"}) {
    auto r = get(target);
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->statusLine, "HTTP/1.1 200 OK") << target;
    EXPECT_EQ(r->header("Content-Type").value_or(""), "text/html; charset=utf-8") << target;
    EXPECT_NE(r->body.find("File doesn't exist"), std::string::npos) << target;
  }
}

TEST_F(BinaryMathsFiles, ServedFilesOfTheSameNamesStayReachable) {
  server_.writeFile("katex.min.css", "body{}\n");
  auto r = get("/katex.min.css");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(r->body, "body{}\n");
}

}  // namespace
}  // namespace quenzel::e2e
