// Malformed and hostile requests against the real binary: each gets its answer or a closed
// connection, never a hang, never a file from outside the served directory, and the server
// answers the next request afterwards.
#include <fstream>
#include <set>

#include "tests/e2e/checks.h"

namespace quenzel::e2e {
namespace {

using BinaryRobustness = ServerTest;

// Sends malformed requests, one fresh connection per row, and after each asks for a known file to
// prove that the server still serves. cases() builds the rows, withHost() completes their heads,
// and the first test judges the outcome: an answer needs a listed status and must not carry the
// secret marker, while silence until the deadline fails even where a close may pass. The second
// test covers clients that leave in the middle of a request or stop reading a large answer.
struct Case {
  const char* name;
  std::string request;
  std::set<int> statuses;  // acceptable answers; empty: only a close is acceptable
  bool closeAllowed;       // a closed connection without an answer is acceptable
};

// Completes a request head so that a row does not fail for want of a Host. Lines in `extra` must
// end in CR LF, because the last CR LF added here is the empty line that closes the head.
std::string withHost(std::string_view requestLine, std::string_view extra = {}) {
  return std::string(requestLine) + "\r\nHost: 127.0.0.1:8080\r\n" + std::string(extra) + "\r\n";
}

std::vector<Case> cases() {
  const std::string bigField = "X-Big: " + std::string(70000, 'b') + "\r\n";
  std::string manyFields;
  for (int i = 0; i < 3000; ++i) {
    manyFields += "X-H" + std::to_string(i) + ": " + std::string(30, 'v') + "\r\n";
  }
  // 40 fields of 60,000 bytes make 2.4 MB, which must be refused. With manyFields, about 122 KB
  // that must get 200, this brackets the accepted header size.
  std::string hugeFields;
  for (int i = 0; i < 40; ++i) {
    hugeFields += "X-Huge" + std::to_string(i) + ": " + std::string(60000, 'h') + "\r\n";
  }
  // Several statuses are listed where more than one reading will do. `{400}, true` accepts a 400
  // or a silent close, but a 200 fails. `{200}, false`, as in the dot-dot rows written with %25,
  // demands a page, and the marker check then shows that the page does not hold the outside file.
  return {
      {"bad escape", withHost("GET /a%zz.md HTTP/1.1"), {400}, false},
      {"truncated escape", withHost("GET /x%4 HTTP/1.1"), {400}, false},
      // A NUL must not cut the name short: "a" holds the secret.
      {"escape of a NUL", withHost("GET /a%00.md HTTP/1.1"), {200, 400, 404}, true},
      {"NUL before an extension", withHost("GET /a%00.txt HTTP/1.1"), {400, 404, 500}, true},
      {"bare LF lines", "GET /ok.txt HTTP/1.1\nHost: 127.0.0.1:8080\n\n", {200, 400}, true},
      {"70 KB single header", withHost("GET /ok.txt HTTP/1.1", bigField), {200}, false},
      {"3000 headers", withHost("GET /ok.txt HTTP/1.1", manyFields), {200}, false},
      {"2.4 MB of headers", withHost("GET /ok.txt HTTP/1.1", hugeFields), {431}, true},
      {"garbage request line", "BLAH\r\n\r\n", {400}, true},
      {"method only", "GET\r\n\r\n", {400}, true},
      {"no version", "GET /ok.txt\r\nHost: x\r\n\r\n", {400}, true},
      {"unknown version", withHost("GET /ok.txt HTTP/9.9"), {400, 505}, true},
      {"header without colon", withHost("GET /ok.txt HTTP/1.1", "NoColon\r\n"), {400}, true},
      {"space before colon", withHost("GET /ok.txt HTTP/1.1", "X-A : b\r\n"), {400}, true},
      {"HTTP/1.1 without Host", "GET /ok.txt HTTP/1.1\r\n\r\n", {400}, true},
      {"bad Content-Length", withHost("POST / HTTP/1.1", "Content-Length: abc\r\n"), {400}, true},
      {"two Content-Lengths",
       withHost("POST / HTTP/1.1", "Content-Length: 1\r\nContent-Length: 2\r\n"),
       {400},
       true},
      {"bad chunk size",
       withHost("POST / HTTP/1.1", "Transfer-Encoding: chunked\r\n") + "zz\r\n",
       {400, 405},
       true},
      {"range with letters",
       withHost("GET /ok.txt HTTP/1.1", "Range: bytes=abc\r\n"),
       {200, 416},
       false},
      {"reversed range",
       withHost("GET /ok.txt HTTP/1.1", "Range: bytes=5-1\r\n"),
       {200, 416},
       false},
      {"range of another unit",
       withHost("GET /ok.txt HTTP/1.1", "Range: pages=1-2\r\n"),
       {200, 416},
       false},
      {"huge range numbers",
       withHost("GET /ok.txt HTTP/1.1", "Range: bytes=99999999999999999999999-\r\n"),
       {200, 416},
       false},
      {"many overlapping ranges",
       withHost(
           "GET /ok.txt HTTP/1.1", "Range: bytes=" +
                                       [] {
                                         std::string r;
                                         for (int i = 0; i < 500; ++i) {
                                           r += (i ? "," : "") + std::string("0-3");
                                         }
                                         return r;
                                       }() +
                                       "\r\n"),
       {200, 206, 416},
       false},
      {"dot-dot by %25", withHost("GET /..%25secret.md HTTP/1.1"), {200}, false},
      {"dot-dot by %2e", withHost("GET /%2e%2e%25secret.md HTTP/1.1"), {200}, false},
      {"dot-dot by %2e in segments",
       withHost("GET /%2e%2e/%2e%2e/secret.md HTTP/1.1"),
       {301},
       false},
      {"backslashes", withHost("GET /..%5Csecret.md HTTP/1.1"), {400}, false},
      {"backslash file", withHost("GET /..%5Csecret.txt HTTP/1.1"), {400}, false},
      {"raw backslashes", withHost("GET /..\\secret.txt HTTP/1.1"), {400}, true},
      {"encoded slash dot-dot", withHost("GET /%2e%2e%2fsecret.txt HTTP/1.1"), {301, 404}, false},
      {"absolute name", withHost("GET /%25etc%25passwd.md HTTP/1.1"), {200}, false},
      {"absolute file name", withHost("GET /%25etc%25hostname.txt HTTP/1.1"), {200, 404}, false},
      {"long path",
       withHost("GET /" + std::string(200000, 'p') + ".md HTTP/1.1"),
       {200, 404, 414},
       true},
      {"absolute-form target",
       withHost("GET http://127.0.0.1:8080/ok.txt HTTP/1.1"),
       {200, 400},
       true},
      {"asterisk target", withHost("OPTIONS * HTTP/1.1"), {200, 400, 404, 405}, true},
      {"control byte in path", withHost("GET /a\x01.txt HTTP/1.1"), {400, 404}, true},
      {"websocket route without upgrade", withHost("GET /ws/ok.md HTTP/1.1"), {400}, false},
  };
}

TEST_F(BinaryRobustness, HostileRequestsGetAnswersAndServerStays) {
  server_.writeFile("ok.txt", "ok body\n");
  server_.writeFile("ok.md", "ok\n");
  {
    // Written through root() and not writeFile, so that the secrets lie outside the served
    // directory. Each temporary stream closes at the end of its statement, so the text is in the
    // file before the first request.
    std::ofstream(server_.root() / "secret.md") << "TOP SECRET\n";
    std::ofstream(server_.root() / "secret.txt") << "TOP SECRET\n";
  }
  // Inside the served directory, for the NUL rows: /a%00.md cut short at the NUL would name this
  // file and return the marker.
  server_.writeFile("a", "TOP SECRET\n");
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    {
      RawClient client;
      ASSERT_TRUE(client.connected());
      // Not asserted, because the server may refuse and close while a large request is still being
      // written; send() is then false although the outcome is acceptable. The result only goes
      // into the failure text.
      bool sent = client.send(c.request, Millis(20000));
      auto r = client.readResponse(false, Millis(10000));
      if (r) {
        EXPECT_TRUE(c.statuses.count(r->status)) << "status " << r->status << "\n"
                                                 << r->raw.substr(0, 300);
        EXPECT_EQ(r->raw.find("TOP SECRET"), std::string::npos);
        if (r->status == 200) {
          // The decoded body is searched too, since in a chunked answer a chunk boundary could
          // split the marker in the raw bytes.
          EXPECT_EQ(r->body.find("TOP SECRET"), std::string::npos);
        }
      } else {
        // readResponse gives nullopt for a close and for a passed deadline alike. Only the close
        // can be acceptable, and only in rows that allow it.
        EXPECT_EQ(client.lastEnd(), RawClient::End::closed)
            << "no answer and the connection stayed open (sent: " << sent << ")";
        EXPECT_TRUE(c.closeAllowed) << "closed without an answer";
      }
    }
    ASSERT_TRUE(server_.running()) << server_.stderrText();
    auto alive = get("/ok.txt");
    ASSERT_TRUE(alive) << "server stopped answering";
    EXPECT_EQ(alive->body, "ok body\n");
  }
}

TEST_F(BinaryRobustness, ClientsThatVanishMidRequest) {
  server_.writeFile("ok.txt", "ok body\n");
  // Cut in the request line, inside a header, and in a body with 3 of its announced 100 bytes. The
  // inner scope closes each socket before the follow-up request.
  for (std::string_view partial :
       {std::string_view("GET /ok.t"), std::string_view("GET /ok.txt HTTP/1.1\r\nHost:"),
        std::string_view("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc")}) {
    {
      RawClient client;
      ASSERT_TRUE(client.send(partial));
    }
    auto alive = get("/ok.txt");
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->body, "ok body\n");
  }
  // A client that stops reading a large answer does not hold up others.
  server_.writeFile("big.txt", std::string(8 << 20, 'z'));
  // Declared in the test's scope so that the connection stays open, its 8 MiB answer unread, while
  // another connection asks for ok.txt.
  RawClient slow;
  ASSERT_TRUE(slow.send(getRequest("/big.txt")));
  auto alive = get("/ok.txt");
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->body, "ok body\n");
}

}  // namespace
}  // namespace quenzel::e2e
