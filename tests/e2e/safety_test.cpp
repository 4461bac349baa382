// The server on a shared network and a shared terminal, through the real binary: requests whose
// Host does not name this machine get 403 on every route (the WebSocket one too) while local
// names and address literals are served; a FIFO named like a document or a file neither blocks
// nor stops the other requests; names from requests reach the log with control characters
// escaped.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <thread>

#include "tests/e2e/checks.h"

namespace quenzel::e2e {
namespace {

using BinarySafety = ServerTest;

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  EXPECT_EQ(::gethostname(name, sizeof name - 1), 0);
  return name;
}

std::string request(std::string_view method, std::string_view target, std::string_view host,
                    std::string_view extra = {}) {
  std::string r(method);
  r += ' ';
  r += target;
  r += " HTTP/1.1\r\nHost: ";
  r += host;
  r += "\r\n";
  r += extra;
  r += "\r\n";
  return r;
}

constexpr std::string_view kUpgrade =
    "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n";

struct RouteCase {
  std::string method;
  std::string target;
  std::string extra;
  int status;  // the answer for an allowed Host
};

std::vector<RouteCase> routeCases() {
  return {
      {"GET", "/", "", 200},
      {"GET", "/a.md", "", 200},
      {"GET", "/docs/b.md", "", 200},
      {"GET", "/f.txt", "", 200},
      {"HEAD", "/f.txt", "", 200},
      {"GET", "/README", "", 200},
      {"GET", "/x/", "", 404},
      {"GET", "//a.md", "", 301},
      {"POST", "/", "Content-Length: 0\r\n", 405},
      {"GET", "/ws/a.md", std::string(kUpgrade), 101},
  };
}

TEST_F(BinarySafety, ForeignHostsGet403OnEveryRoute) {
  server_.writeFile("a.md", "a\n");
  server_.writeFile("docs/b.md", "b\n");
  server_.writeFile("f.txt", "file\n");
  for (const std::string& host :
       std::vector<std::string>{"evil.example", "evil.example:8080", "localhost.evil.example:8080",
                                "127.0.0.1.evil.example", "EVIL.EXAMPLE.", "localhostx",
                                hostName() + ".example", "127.0.0.256:8080", "[::1"}) {
    for (const RouteCase& c : routeCases()) {
      SCOPED_TRACE(c.method + " " + c.target + " Host: " + host);
      RawClient client;
      ASSERT_TRUE(client.send(request(c.method, c.target, host, c.extra)));
      auto r = client.readResponse(c.method == "HEAD");
      ASSERT_TRUE(r);
      if (c.method == "HEAD") {
        EXPECT_EQ(r->statusLine, "HTTP/1.1 403 Forbidden");
      } else {
        expectPlainError(*r, "HTTP/1.1 403 Forbidden", "403 Forbidden: unknown host\n");
      }
      // The connection stays usable for a request with a proper Host.
      ASSERT_TRUE(client.send(getRequest("/f.txt")));
      auto next = client.readResponse();
      ASSERT_TRUE(next);
      EXPECT_EQ(next->body, "file\n");
    }
  }
  EXPECT_TRUE(server_.waitForLogLine("forbidden host: evil.example:8080")) << server_.stderrText();
  // The Host value is request text: its control characters are logged as escapes.
  auto r = fetch(request("GET", "/", "evil\t.example"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_TRUE(server_.waitForLogLine("forbidden host: evil\\t.example")) << server_.stderrText();
}

TEST_F(BinarySafety, LocalNamesAndAddressLiteralsAreServed) {
  server_.writeFile("a.md", "a\n");
  server_.writeFile("docs/b.md", "b\n");
  server_.writeFile("f.txt", "file\n");
  for (const std::string& host : std::vector<std::string>{
           "127.0.0.1:8080", "127.0.0.1", "10.1.2.3:8080", "[::1]:8080", "[::1]", "localhost:8080",
           "LocalHost", "localhost.:8080", "app.localhost:8080", hostName(), hostName() + ":8080",
           hostName() + ".local:8080", hostName() + ".local."}) {
    for (const RouteCase& c : routeCases()) {
      SCOPED_TRACE(c.method + " " + c.target + " Host: " + host);
      RawClient client;
      ASSERT_TRUE(client.send(request(c.method, c.target, host, c.extra)));
      auto r = client.readResponse(c.method == "HEAD");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, c.status);
    }
  }
  // HTTP/1.0 without Host is served.
  auto r = fetch("GET /f.txt HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "file\n");
  EXPECT_EQ(server_.stderrText().find("forbidden host"), std::string::npos) << server_.stderrText();
}

// The page's Origin and a rebinding page's Host agree with each other, so the WebSocket
// origin check alone cannot refuse it; the Host check does.
TEST_F(BinarySafety, RebindingPageCannotOpenTheLiveUpdateChannel) {
  server_.writeFile("a.md", "a\n");
  RawClient client;
  ASSERT_TRUE(client.send(request("GET", "/ws/a.md", "evil.example:8080",
                                  std::string(kUpgrade) + "Origin: http://evil.example:8080\r\n")));
  auto r = client.readResponse();
  ASSERT_TRUE(r);
  expectPlainError(*r, "HTTP/1.1 403 Forbidden", "403 Forbidden: unknown host\n");
  EXPECT_EQ(server_.stderrText().find("websocket a.md"), std::string::npos)
      << "the live-update handler ran";
}

TEST_F(BinarySafety, FifosNamedLikeDocumentsOrFilesDoNotBlock) {
  server_.writeFile("a.md", "*alive*\n");
  ASSERT_EQ(::mkfifo((server_.served() / "pipe.md").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((server_.served() / "pipe.png").c_str(), 0600), 0);
  // More requests for the FIFOs than the server has threads, all at once.
  const unsigned kClients = 2 * std::max(4u, std::thread::hardware_concurrency());
  std::vector<std::unique_ptr<RawClient>> clients;
  for (unsigned i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(clients.back()->connected());
    ASSERT_TRUE(clients.back()->send(getRequest(i % 2 == 0 ? "/pipe.md" : "/pipe.png")));
  }
  auto alive = get("/a.md");
  ASSERT_TRUE(alive) << "the server stopped answering";
  EXPECT_NE(alive->body.find("<em>alive</em>"), std::string::npos);
  for (unsigned i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    auto r = clients[i]->readResponse();
    ASSERT_TRUE(r);
    if (i % 2 == 0) {
      // The document page with an empty content box.
      EXPECT_EQ(r->status, 200);
      EXPECT_NE(r->body.find("<title>pipe.md</title>"), std::string::npos);
      EXPECT_NE(r->body.find("class=\"container\"></div>"), std::string::npos);
    } else {
      expectPlainError(*r, "HTTP/1.1 403 Forbidden", "403 Forbidden\n");
    }
  }
  const std::string out = server_.stdoutText();
  EXPECT_NE(out.find("pipe.md\nread pipe.md: not a regular file\n"), std::string::npos) << out;
}

TEST_F(BinarySafety, RequestNamesReachTheLogEscaped) {
  auto r = get("/a%0A2026%2F01%2F01%2000%3A00%3A00%20forged%1B%5B2J%7F.md");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(server_.waitForLogLine("a\\n2026/01/01 00:00:00 forged\\x1b[2J\\x7f.md"))
      << server_.stderrText();
  auto tab = get("/docs/t%09ab%0D.txt");
  ASSERT_TRUE(tab);
  EXPECT_TRUE(server_.waitForLogLine("docs/t\\tab\\r.txt")) << server_.stderrText();
  const std::string log = server_.stderrText();
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  EXPECT_EQ(log.find('\r'), std::string::npos);
  EXPECT_EQ(log.find('\x7f'), std::string::npos);
  for (const std::string& line : logMessages(log)) {
    EXPECT_NE(line[0], '!') << "unstamped log line: " << line;
  }
  // The red lines for the missing document show the name the same way.
  const std::string out = server_.stdoutText();
  EXPECT_NE(out.find("open a\\n2026/01/01 00:00:00 forged\\x1b[2J\\x7f.md: no such file or "
                     "directory\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

// C1 controls act on some terminals too (CSI, OSC): as UTF-8 characters, and as the bytes 0x9B
// and 0x9D outside valid UTF-8.
TEST_F(BinarySafety, C1ControlsInANameReachTheLogEscaped) {
  auto r = get("/c%C2%9B%5B2J%C2%9D0%3Bt%9B%5B31m%9D%C2%85.md");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  const std::string shown = "c\\u009b[2J\\u009d0;t\\x9b[31m\\x9d\\u0085.md";
  EXPECT_TRUE(server_.waitForLogLine(shown)) << server_.stderrText();
  const std::string out = server_.stdoutText();
  EXPECT_NE(out.find(shown + "\nopen " + shown + ": no such file or directory\n"),
            std::string::npos)
      << out;
  for (const std::string& text : {server_.stderrText(), out}) {
    EXPECT_EQ(text.find("\xC2\x9B"), std::string::npos);
    EXPECT_EQ(text.find("\xC2\x9D"), std::string::npos);
    EXPECT_EQ(text.find("\xC2\x85"), std::string::npos);
    EXPECT_EQ(text.find('\x9B'), std::string::npos);
    EXPECT_EQ(text.find('\x9D'), std::string::npos);
  }
  // Text outside the controls stays as it is.
  auto accent = get("/%C3%A9t%C3%A9%E2%9B%84.md");
  ASSERT_TRUE(accent);
  EXPECT_TRUE(server_.waitForLogLine("\xC3\xA9t\xC3\xA9\xE2\x9B\x84.md")) << server_.stderrText();
}

}  // namespace
}  // namespace quenzel::e2e
