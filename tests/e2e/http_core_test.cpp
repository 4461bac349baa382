// The HTTP layer seen from a raw socket: router answers (404, 405 with Allow, 301 clean-path
// redirects), the 400 for a bad escape and the 431 header limit byte for byte, HTTP/1.0 with and
// without keep-alive, request bodies discarded on kept-alive connections, and pipelining.
#include <memory>
#include <set>

#include "tests/e2e/checks.h"

namespace quenzel::e2e {
namespace {

// This is 1048576 + 4096 = 1052672 bytes, counted from the first byte of the request line through
// the empty line that ends the head. The last two tests send exactly this many bytes and one more,
// so a change of the server's limit must be matched here.
constexpr std::size_t kHeaderLimit = 1024 * 1024 + 4096;
// The whole answer as it appears on the wire. It has no Date and no Content-Length, so only the
// closing of the connection marks the end of the body, and expectWellFormedHead would fail on it.
constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
    "close\r\n\r\n400 Bad Request";

using BinaryHttp = ServerTest;

// Both files exist, so for paths such as "/a.md/" and "/dir/b.md/" the 404 comes from the trailing
// slash and not from a missing file.
TEST_F(BinaryHttp, UnroutedPathsGet404) {
  server_.writeFile("a.md", "a\n");
  server_.writeFile("dir/b.md", "b\n");
  // A trailing "/" leaves an empty last segment, which no route takes.
  for (const char* target : {"/a.md/", "/ws/", "/dir/", "/dir/b.md/", "/x/y/z/", "/ws/a/"}) {
    SCOPED_TRACE(target);
    auto r = get(target);
    ASSERT_TRUE(r);
    expectPlainError(*r, "HTTP/1.1 404 Not Found", "404 page not found\n");
  }
}

TEST_F(BinaryHttp, WrongMethodGets405WithAllowAndEmptyBody) {
  server_.writeFile("a.md", "a\n");
  server_.writeFile("dir/b.md", "b\n");
  // Method names are case-sensitive, so "head" in lower case is refused although HEAD is in the
  // Allow list. DELETE and OPTIONS come without a Content-Length, which means they have no body.
  for (const char* request : {
           "POST / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 0\r\n\r\n",
           "PUT /a.md HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 0\r\n\r\n",
           "DELETE /a.md HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n",
           "OPTIONS /dir/b.md HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n",
           "POST /ws HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 0\r\n\r\n",
           "head / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n",
       }) {
    SCOPED_TRACE(request);
    RawClient client;
    ASSERT_TRUE(client.send(request));
    auto r = client.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->statusLine, "HTTP/1.1 405 Method Not Allowed");
    EXPECT_EQ(r->body, "");
    // The header may be left out, but if it is there it must say 0.
    EXPECT_EQ(r->header("Content-Length").value_or("0"), "0");
    EXPECT_EQ(r->header("Allow").value_or("(none)"), "GET, HEAD");
    // The framing headers are already filtered out of this set, so a Content-Type on the empty
    // body would fail here.
    EXPECT_EQ(semanticHeaders(*r), (std::set<std::string>{"allow"}));
    expectWellFormedHead(*r);
    // Nothing beyond the head was sent, and the connection is still usable.
    ASSERT_TRUE(client.send(getRequest("/nothing/here/")));
    auto next = client.readResponse();
    ASSERT_TRUE(next);
    // Stray body bytes after the 405 would be taken for the start of this answer and spoil its
    // status line.
    EXPECT_EQ(next->status, 404);
  }
}

// An escape needs two hex digits after the "%". The targets break this in different ways: no hex
// digits ("%zz"), a wrong first digit ("%g0"), the path ending too early ("/%", "/a%2"), and a
// second "%" where a digit belongs ("/%%41.md").
TEST_F(BinaryHttp, BadEscapeGetsExact400AndClose) {
  for (const char* target : {"/a%zz.md", "/%", "/a%2", "/%g0.md", "/ok%2", "/%%41.md"}) {
    SCOPED_TRACE(target);
    RawClient client;
    ASSERT_TRUE(client.send(getRequest(target)));
    // Reading to the close checks two things at once: that the server hangs up, and that no byte
    // precedes or follows the expected text.
    auto all = client.readUntilClose();
    ASSERT_TRUE(all) << "connection not closed";
    EXPECT_EQ(*all, kBadRequest);
  }
}

// The same "%zz" and lone "%" that give a 400 in a path are accepted after the "?", and the file
// is served as usual.
TEST_F(BinaryHttp, QueryIsNotCheckedForEscapes) {
  server_.writeFile("a.txt", "plain\n");
  auto r = get("/a.txt?q=%zz&r=%");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "plain\n");
}

// Escaped dots count as dots when the path is cleaned: "/%2e%2e" is "/..", which cannot climb
// above the root and becomes "/". Other escapes must come back escaped, so "/x/..//c%25d.md" leads
// to "/c%25d.md"; a bare "%" in Location would be a bad escape on the next request. The query is
// carried over unchanged, and so is a trailing slash.
TEST_F(BinaryHttp, UncleanPathsRedirectToCleanForm) {
  struct Case {
    const char* target;
    const char* location;
  };
  const Case cases[] = {
      {"//a.md", "/a.md"},
      {"/./a.md", "/a.md"},
      {"/x/../a.md", "/a.md"},
      {"//a.md?x=1&y=2", "/a.md?x=1&y=2"},
      {"/./a.md?p=%25", "/a.md?p=%25"},
      {"/x/..//c%25d.md", "/c%25d.md"},
      {"/a%25b/../c%25d.md?k", "/c%25d.md?k"},
      {"//docs/", "/docs/"},
      {"/%2e%2e", "/"},
      {"/%2E/a.md", "/a.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = get(c.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->statusLine, "HTTP/1.1 301 Moved Permanently");
    EXPECT_EQ(r->header("Location").value_or("(none)"), c.location);
    EXPECT_EQ(r->body, "");
    EXPECT_FALSE(r->header("Content-Type"));
    EXPECT_EQ(semanticHeaders(*r), std::set<std::string>{"location"});
    expectWellFormedHead(*r);
  }
}

TEST_F(BinaryHttp, OrdinaryAnswersCarryDateAndLength) {
  server_.writeFile("a.txt", "12345");
  auto r = get("/a.txt");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->statusLine, "HTTP/1.1 200 OK");
  expectWellFormedHead(*r);
  // Either form of framing will do, but one is needed for a client to find the end of the body on
  // a connection that stays open.
  EXPECT_TRUE(r->header("Content-Length") || r->chunked);
}

TEST_F(BinaryHttp, Http10WithoutKeepAliveCloses) {
  server_.writeFile("a.txt", "one\n");
  server_.writeFile("a.md", "*doc*\n");
  for (const char* target : {"/a.txt", "/a.md", "/"}) {
    SCOPED_TRACE(target);
    RawClient client;
    ASSERT_TRUE(client.send(std::string("GET ") + target + " HTTP/1.0\r\n\r\n"));
    auto r = client.readResponse();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->version == "HTTP/1.0" || r->version == "HTTP/1.1") << r->statusLine;
    EXPECT_EQ(r->status, 200);
    // Chunked coding came with HTTP/1.1, so a client of the older version could not decode it.
    EXPECT_FALSE(r->chunked) << "chunked answer to an HTTP/1.0 request";
    EXPECT_FALSE(r->header("Transfer-Encoding"));
    // The view makes this a comparison of characters; two plain char pointers would be compared by
    // address.
    if (std::string_view(target) == "/a.txt") {
      EXPECT_EQ(r->body, "one\n");
    }
    EXPECT_TRUE(client.closesWithin()) << "connection left open";
  }
}

TEST_F(BinaryHttp, Http10KeepAliveStaysOpen) {
  server_.writeFile("a.txt", "one\n");
  server_.writeFile("b.txt", "two\n");
  RawClient client;
  ASSERT_TRUE(client.send("GET /a.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  auto r = client.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "one\n");
  // HTTP/1.0 closes by default, so the server has to state that it keeps the connection. The value
  // is lowered first because its case carries no meaning.
  EXPECT_EQ(lower(r->header("Connection").value_or("")), "keep-alive");
  // With chunking ruled out and the connection left open, the length is the only thing that tells
  // where the body ends.
  EXPECT_TRUE(r->header("Content-Length"));
  EXPECT_FALSE(r->chunked);
  ASSERT_TRUE(client.send("GET /b.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  auto second = client.readResponse();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "two\n");
  // A final HTTP/1.0 request without keep-alive ends the connection.
  ASSERT_TRUE(client.send("GET /a.txt HTTP/1.0\r\n\r\n"));
  auto last = client.readResponse();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->body, "one\n");
  EXPECT_TRUE(client.closesWithin());
}

// The three requests in the loop share one connection; the fourth asks for the close, and the
// server must still answer it in full before hanging up.
TEST_F(BinaryHttp, Http11KeepsAliveUntilConnectionClose) {
  server_.writeFile("a.txt", "one\n");
  RawClient client;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client.send(getRequest("/a.txt")));
    auto r = client.readResponse();
    ASSERT_TRUE(r) << "request " << i;
    EXPECT_EQ(r->body, "one\n");
  }
  ASSERT_TRUE(client.send(getRequest("/a.txt", "Connection: close\r\n")));
  auto r = client.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "one\n");
  EXPECT_EQ(lower(r->header("Connection").value_or("")), "close");
  EXPECT_TRUE(client.closesWithin());
}

TEST_F(BinaryHttp, PipelinedRequestsAnswerInOrder) {
  server_.writeFile("one.txt", "first\n");
  server_.writeFile("two.txt", "second\n");
  server_.writeFile("doc.md", "third\n");
  // The rendered page stands between two plain files, so the second file's answer must not
  // overtake it even if the page takes longer to make.
  std::string batch = getRequest("/one.txt") + getRequest("/doc.md") + getRequest("/two.txt");
  RawClient client;
  ASSERT_TRUE(client.send(batch));
  auto a = client.readResponse();
  auto b = client.readResponse();
  auto c = client.readResponse();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->body, "first\n");
  EXPECT_EQ(b->status, 200);
  EXPECT_NE(b->body.find("<p>third</p>"), std::string::npos);
  EXPECT_EQ(c->body, "second\n");
  // Bytes left over here would mean an answer longer than its framing said, or one answer too
  // many.
  EXPECT_EQ(client.buffered(), "");
}

// The bodies are made to look like requests. "GET /x HTTP" is exactly the 11 bytes announced, so a
// server that failed to skip it would run it into the next request line. The chunked body adds a
// chunk extension ("3;ext=1") and a trailer after the last chunk, and both must be consumed too.
TEST_F(BinaryHttp, RequestBodiesAreDiscardedInStep) {
  server_.writeFile("one.txt", "first\n");
  std::string batch =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 11\r\n\r\nGET /x HTTP" +
      getRequest("/one.txt") +
      "PUT /a.md HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nGET /\r\n3;ext=1\r\nabc\r\n0\r\nTrailer: t\r\n\r\n" +
      getRequest("/nowhere/x/") + getRequest("/one.txt");
  RawClient client;
  ASSERT_TRUE(client.send(batch));
  // In order: the POST, /one.txt, the PUT, the path with a trailing slash, and /one.txt again. One
  // answer out of step shifts all later ones.
  const int expected[] = {405, 200, 405, 404, 200};
  for (int status : expected) {
    auto r = client.readResponse();
    ASSERT_TRUE(r) << "missing answer, expected " << status;
    EXPECT_EQ(r->status, status);
    if (status == 200) {
      EXPECT_EQ(r->body, "first\n");
    }
  }
}

// The request can reach the server cut at any point, even between the CR and LF of a line end, so
// parsing must resume where it stopped.
TEST_F(BinaryHttp, RequestSentByteByByte) {
  server_.writeFile("a.txt", "slow\n");
  std::string req = getRequest("/a.txt", "X-Long: " + std::string(300, 'x') + "\r\n");
  RawClient client;
  for (char c : req) {
    ASSERT_TRUE(client.send(std::string_view(&c, 1)));
  }
  auto r = client.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "slow\n");
}

TEST_F(BinaryHttp, LargeBodyIsDiscarded) {
  server_.writeFile("a.txt", "after\n");
  // 8 << 20 is 8388608 bytes, about eight times kHeaderLimit, so the body must not count towards
  // the header limit.
  constexpr std::size_t kBody = 8 << 20;
  std::string req =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: " + std::to_string(kBody) +
      "\r\n\r\n" + std::string(kBody, 'b') + getRequest("/a.txt");
  RawClient client;
  // Everything is sent before any answer is read, so the server has to go on draining the body of
  // a request it refuses. The longer timeout leaves time for that.
  ASSERT_TRUE(client.send(req, Millis(20000)));
  auto first = client.readResponse();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 405);
  auto second = client.readResponse();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "after\n");
}

TEST_F(BinaryHttp, ManyConnectionsAtOnce) {
  server_.writeFile("a.txt", "shared\n");
  server_.writeFile("a.md", "*page*\n");
  constexpr int kClients = 200;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(clients.back()->connected()) << i;
  }
  // Everyone asks before anyone reads: the server must serve them side by side.
  for (int i = 0; i < kClients; ++i) {
    // Odd clients ask for the plain file and even ones for the page, a hundred each; the check
    // below picks the expected body by the same parity.
    ASSERT_TRUE(clients[i]->send(getRequest(i % 2 ? "/a.txt" : "/a.md")));
  }
  for (int i = 0; i < kClients; ++i) {
    auto r = clients[i]->readResponse();
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->status, 200);
    if (i % 2) {
      EXPECT_EQ(r->body, "shared\n");
    } else {
      EXPECT_NE(r->body.find("<em>page</em>"), std::string::npos);
    }
  }
}

// A request whose header block (request line to the final empty line) is `size` bytes.
std::string requestOfSize(std::size_t size, std::size_t fieldBytes) {
  // The request line and Host take 43 bytes. With size 1052672 and fieldBytes at least as large,
  // one field "X-F0: " gets 1052619 letters: 43 + 6 + 1052619 + 2 for its line end + 2 for the
  // empty line = 1052672.
  std::string head = "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n";
  std::string fields;
  std::size_t n = 0;
  // Fill with fields "X-Fn: aaaa...\r\n"; the last one takes up the remainder exactly.
  while (head.size() + fields.size() + 2 < size) {
    std::string name = "X-F" + std::to_string(n++) + ": ";
    // What is left for this field's value after the closing empty line, its own name and its own
    // line end.
    std::size_t room = size - head.size() - fields.size() - 2 - name.size() - 2;
    std::size_t len = std::min(fieldBytes, room);
    // A remainder under 16 bytes might not hold another field's name and line end, and the
    // unsigned room would then wrap on the next round. "X-F1042: " with its line end already takes
    // 11.
    if (room - len < 16 && room - len > 0) {
      len = room;  // no room for one more field: make this one longer
    }
    fields += name + std::string(len, 'a') + "\r\n";
  }
  return head + fields + "\r\n";
}

TEST_F(BinaryHttp, HeaderBlockAcceptedUpToTheLimit) {
  server_.writeFile("a.txt", "ok\n");
  // The same total is made of 1043 short fields, of 18 long ones and of a single huge one, so the
  // limit applies to the whole block and not to one field or to their number.
  for (std::size_t field : {std::size_t(1000), std::size_t(60000), kHeaderLimit}) {
    SCOPED_TRACE(field);
    std::string req = requestOfSize(kHeaderLimit, field);
    // Checks the builder first, so that a failure further down speaks of the server.
    ASSERT_EQ(req.size(), kHeaderLimit);
    RawClient client;
    ASSERT_TRUE(client.send(req, Millis(20000)));
    auto r = client.readResponse(false, Millis(20000));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "ok\n");
    // The connection stays usable after a large head.
    ASSERT_TRUE(client.send(getRequest("/a.txt")));
    auto again = client.readResponse();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
  }
}

TEST_F(BinaryHttp, HeaderBlockOneByteOverGets431) {
  server_.writeFile("a.txt", "ok\n");
  for (std::size_t field : {std::size_t(1000), std::size_t(60000), kHeaderLimit}) {
    SCOPED_TRACE(field);
    std::string req = requestOfSize(kHeaderLimit + 1, field);
    ASSERT_EQ(req.size(), kHeaderLimit + 1);
    RawClient client;
    client.send(req, Millis(20000));  // the server may stop reading once over the limit
    auto r = client.readResponse(false, Millis(20000));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->statusLine, "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_EQ(r->header("Content-Type").value_or(""), "text/plain; charset=utf-8");
    EXPECT_EQ(lower(r->header("Connection").value_or("")), "close");
    // rfind from position 0 is a prefix test. Together with the size bound below it allows one
    // byte after the text, room for a final newline.
    EXPECT_EQ(r->body.rfind("431 Request Header Fields Too Large", 0), 0u) << r->body;
    EXPECT_LE(r->body.size(), std::string_view("431 Request Header Fields Too Large\n").size());
    EXPECT_TRUE(client.closesWithin());
  }
}

}  // namespace
}  // namespace quenzel::e2e
