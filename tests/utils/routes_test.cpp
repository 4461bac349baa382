// The program's own route table, without sockets: which handler each request reaches, in
// registration order, and the router's own answers around them. Each handler is known by its
// answer: the page title of the index, document and not-found pages, the WebSocket refusal of
// the live-update route to a request that is no upgrade, the maths files' cache rule, a file's
// own bytes.
#include "routes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/fake_exchange.h"
#include "tests/support/response.h"
#include "tests/support/temp_dir.h"

namespace quenzel {
namespace {

using RoutesTest = support::InTempDir;

void writeFile(const support::fs::path& name, std::string_view bytes) {
  support::fs::create_directories(support::fs::absolute(name).parent_path());
  std::ofstream(name, std::ios::binary) << bytes;
}

// What answered the request, in a few words.
std::string answerOf(const http::Router& router, std::string_view method, std::string_view target,
                     std::string_view host = "127.0.0.1:8080") {
  support::FakeExchange ex(std::string(method) + " " + std::string(target) +
                           " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n");
  EXPECT_EQ(ex.parsed(), http::ParseStatus::ok) << target;
  support::runOn(router, ex);
  if (!ex.response()) {
    return "no answer";
  }
  const http::Response& r = *ex.response();
  const std::string text = support::body(r);
  const std::string type = support::header(r, "Content-Type").value_or("");
  if (support::header(r, "Sec-Websocket-Version")) {
    return "live-update refusal " + std::to_string(r.status);
  }
  if (support::header(r, "Cache-Control") == "public, max-age=31536000, immutable") {
    return "maths file " + type;
  }
  if (r.status != 200) {
    const std::optional<std::string> location = support::header(r, "Location");
    return std::to_string(r.status) + (location ? " to " + *location : "");
  }
  const std::size_t title = text.find("<title>");
  if (type == "text/html; charset=utf-8" && title != std::string::npos) {
    const std::size_t from = title + 7;
    return "page " + text.substr(from, text.find("</title>", from) - from);
  }
  return "file " + text;
}

TEST_F(RoutesTest, EachRequestReachesItsRoute) {
  writeFile("a.md", "# A\n");
  writeFile("x.txt", "plain text");
  writeFile("docs/b.md", "b\n");
  const http::Router router = makeRouter();
  struct Case {
    const char* method;
    const char* target;
    const char* answer;
  };
  const Case cases[] = {
      {"GET", "/", "page dir"},
      {"HEAD", "/", "page dir"},
      {"POST", "/", "405"},
      {"GET", "/a.md", "page a.md"},
      {"PUT", "/a.md", "405"},
      {"GET", "/x.txt", "file plain text"},
      // "%" stands for "/" in a document name; names that leave the directory are refused.
      {"GET", "/docs/b.md", "page docs/b.md"},
      {"GET", "/docs%25b.md", "page docs/b.md"},
      {"GET", "/..%25secret.md", "page File doesn't exist"},
      {"GET", "/%25etc%25passwd.md", "page File doesn't exist"},
      // "/ws" alone is a name without a dot; below it is the live-update route, for any method.
      {"GET", "/ws", "page File doesn't exist"},
      {"GET", "/ws/a.md", "live-update refusal 400"},
      {"PUT", "/ws/a.md", "live-update refusal 400"},
      {"GET", "/ws/..%25a.md", "404"},
      // The maths library's own files, before the page route, which refuses their prefix.
      {"GET", "/%25katex@0.13.11/katex.min.css", "maths file text/css; charset=utf-8"},
      {"GET", "/%25katex@0.13.11/none.css", "404"},
      {"GET", "//a.md", "301 to /a.md"},
      {"GET", "/docs/./b.md?x", "301 to /docs/b.md?x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answerOf(router, c.method, c.target), c.answer) << c.method << " " << c.target;
  }
}

TEST_F(RoutesTest, ForeignHostsAreRefusedOnEveryRoute) {
  const http::Router router = makeRouter();
  for (const char* target : {"/", "/a.md", "/ws/a.md", "/%25katex@0.13.11/katex.min.css"}) {
    EXPECT_EQ(answerOf(router, "GET", target, "evil.example:8080"), "403") << target;
    EXPECT_EQ(answerOf(router, "GET", target, "localhost:8080"), answerOf(router, "GET", target))
        << target;
  }
}

}  // namespace
}  // namespace quenzel
