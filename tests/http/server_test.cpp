// The server in-process on a free loopback port, spoken to over raw sockets: keep-alive,
// HTTP/1.0, pipelining, the exact early answers, body skipping, large heads, sendfile, the
// handler taking the socket, failing handlers, and the listen error text.
#include "http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "http/request_parser.h"
#include "http/router.h"
#include "tests/support/client.h"
#include "tests/support/server.h"
#include "tests/support/temp_dir.h"

namespace quenzel::http {
namespace {

using support::RawClient;
using support::withoutDate;

using namespace std::string_view_literals;

// The expected 200 answer after withoutDate has put "D" for the date. extra holds whole field
// lines, each with its CRLF, and lands after Content-Length, where the server writes its
// Connection line.
std::string ok(std::string_view body, std::string_view extra = "") {
  return "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra) + "\r\n" + std::string(body);
}

Response text(std::string body) {
  Response r;
  r.addText(std::move(body));
  return r;
}

// Each test gets a fixture of its own, and with it a fresh directory, server and port, so no
// connection or file carries over from one test to the next.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The odd 123 bytes keep the size off any block boundary, so the transfer has to end with a
    // partial block.
    bigSize_ = 8 * 1024 * 1024 + 123;
    {
      std::string big(bigSize_, '\0');
      for (std::size_t i = 0; i < big.size(); ++i) {
        // Letters step by 7 within a block, and each 4096-byte block is shifted by one more
        // letter, so a block sent twice, left out or out of place shows. Byte 0 is 'a', byte 1 is
        // 'h', byte 4096 is 'v'.
        big[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
      }
      writeFile("big.bin", big);
      bigContent_ = std::move(big);
    }
    // Each character is the hexadecimal digit of its own offset, which makes spans easy to read: 5
    // bytes from offset 3 are "34567", 6 bytes from offset 10 are "abcdef".
    writeFile("small.txt", "0123456789abcdef");

    Router router;
    router.add("/", "GET",
               [](Exchange& ex) -> asio::awaitable<void> { co_await ex.respond(text("root")); });
    router.add("/file", "GET", [this](Exchange& ex) -> asio::awaitable<void> {
      Response r;
      // Opened anew for each request; the response owns the descriptor and takes it along when it
      // is moved into respond().
      r.file = UniqueFd(::open((dir_.path() / "small.txt").c_str(), O_RDONLY | O_CLOEXEC));
      r.addHeader("Content-Type", "text/plain");
      r.addText("<");
      r.addFileSpan(3, 5);
      r.addText("|");
      r.addFileSpan(10, 6);
      r.addText(">");
      co_await ex.respond(std::move(r));
    });
    router.add("/big", "GET", [this](Exchange& ex) -> asio::awaitable<void> {
      Response r;
      r.file = UniqueFd(::open((dir_.path() / "big.bin").c_str(), O_RDONLY | O_CLOEXEC));
      r.addFileSpan(0, bigSize_);
      co_await ex.respond(std::move(r));
    });
    router.add("/short", "GET", [this](Exchange& ex) -> asio::awaitable<void> {
      Response r;
      r.file = UniqueFd(::open((dir_.path() / "small.txt").c_str(), O_RDONLY | O_CLOEXEC));
      // Six bytes are left from offset 10, so 94 of the announced 100 cannot be sent.
      r.addFileSpan(10, 100);  // past the end of the file, as if it shrank meanwhile
      co_await ex.respond(std::move(r));
    });
    router.add("/empty", "GET", [](Exchange&) -> asio::awaitable<void> { co_return; });
    router.add("/throw", "GET", [](Exchange&) -> asio::awaitable<void> {
      // The co_return after the throw is not reached, but it makes the lambda a coroutine. Without
      // it the lambda would be a plain function that throws while it is being called, not while
      // its task runs.
      throw std::runtime_error("handler failed");
      co_return;
    });
    // {path} stands for a single segment: /a.md comes here, while /dir/b.md finds no route and
    // gets the 404.
    router.add("/{path}", "GET", [](Exchange& ex) -> asio::awaitable<void> {
      co_await ex.respond(text("page:" + std::string(ex.request().var("path"))));
    });
    // The empty method lets any method through, so the tests use this route for PUT and POST
    // requests with bodies and for HEAD.
    router.add("/ws/{path}", "", [](Exchange& ex) -> asio::awaitable<void> {
      if (ex.request().var("path") != "take") {
        co_await ex.respond(text("ws:" + std::string(ex.request().var("path"))));
        co_return;
      }
      std::string pending;
      // pending receives the bytes that were read beyond the request's head, which would otherwise
      // be lost to the new owner of the socket.
      asio::ip::tcp::socket s = ex.takeSocket(pending);
      std::string reply = "took:" + pending;
      // The reply lives in the coroutine's frame until the write is complete. The socket is then
      // destroyed with the frame, and that close is what ends the client's readToClose().
      co_await asio::async_write(s, asio::buffer(reply), asio::use_awaitable);
    });

    // A failed ASSERT in SetUp keeps the test body from running, so the tests may rely on a
    // listening server and a port other than 0.
    ASSERT_TRUE(server_.start(router));
    port_ = server_.port();
    ASSERT_NE(port_, 0);
  }

  // Returns void because the ASSERT macros need it. They leave this function only, and SetUp goes
  // on after a failure here.
  void writeFile(const char* name, std::string_view content) {
    int fd = ::open((dir_.path() / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
  }

  // Members are destroyed in reverse order, so the directory, declared first, outlasts the server.
  support::TempDir dir_;
  support::InProcessServer server_;  // stops before the files its handlers open go
  std::uint16_t port_ = 0;
  std::size_t bigSize_ = 0;
  std::string bigContent_;
};

TEST_F(ServerTest, KeepAliveServesManyRequestsOnOneConnection) {
  RawClient c(port_);
  ASSERT_TRUE(c.connected());
  for (int i = 0; i < 3; ++i) {
    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(withoutDate(c.readAnswer()), ok("root"));
  }
  c.send("GET /a.md HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  // Reading up to the close compares all that the server still sends, so a stray byte after the
  // last answer would fail the test too.
  EXPECT_EQ(withoutDate(c.readToClose()), ok("page:a.md", "Connection: close\r\n"));
  EXPECT_TRUE(c.closedByServer());
}

TEST_F(ServerTest, DateIsImfFixdate) {
  RawClient c(port_);
  c.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string r = c.readAnswer();
  std::size_t pos = r.find("\r\nDate: ");
  ASSERT_NE(pos, std::string::npos);
  // "\r\nDate: " is 8 characters long, so the value starts at pos + 8. The search for its end
  // starts at pos + 2 to pass over the CRLF in front of the name.
  std::string date = r.substr(pos + 8, r.find("\r\n", pos + 2) - pos - 8);
  ASSERT_EQ(date.size(), 29u) << date;
  // The value changes from run to run, so only its shape is tested: 29 characters, a comma and a
  // space after a three-letter day, and the zone at the end.
  EXPECT_EQ(date.substr(3, 2), ", ");
  EXPECT_EQ(date.substr(25), " GMT");
}

TEST_F(ServerTest, Http10WithoutKeepAliveCloses) {
  RawClient c(port_);
  c.send("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(withoutDate(c.readToClose()), ok("root", "Connection: close\r\n"));
  EXPECT_TRUE(c.closedByServer());
}

TEST_F(ServerTest, Http10WithKeepAliveStaysOpen) {
  RawClient c(port_);
  c.send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  // An HTTP/1.0 client expects a close unless told otherwise, so the answer has to state the
  // keep-alive.
  EXPECT_EQ(withoutDate(c.readAnswer()), ok("root", "Connection: keep-alive\r\n"));
  c.send("GET /b.md HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(withoutDate(c.readAnswer()), ok("page:b.md", "Connection: keep-alive\r\n"));
  c.send("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(withoutDate(c.readToClose()), ok("root", "Connection: close\r\n"));
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  RawClient c(port_);
  // All three go out in one send, so the server may find the later requests already in its buffer
  // while it answers the first.
  c.send(
      "GET /a.md HTTP/1.1\r\nHost: h\r\n\r\n"
      "POST / HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET /dir/b.md HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  // The 405 and the 404 do not end the connection by themselves; the close comes from the third
  // request's own field, so it shows only in the last answer.
  EXPECT_EQ(withoutDate(c.readToClose()),
            ok("page:a.md") +
                "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nDate: D\r\n"
                "Content-Length: 0\r\n\r\n"
                "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
                "X-Content-Type-Options: nosniff\r\nDate: D\r\nContent-Length: 19\r\n"
                "Connection: close\r\n\r\n404 page not found\n");
}

TEST_F(ServerTest, RedirectToCleanPathKeepsQuery) {
  RawClient c(port_);
  c.send("GET //a%25b.md?x=%41 HTTP/1.1\r\nHost: h\r\n\r\n");
  // The double slash is cleaned away, but the escapes in path and query go back as they came: a
  // decoded %25 would make Location name another path.
  EXPECT_EQ(withoutDate(c.readAnswer()),
            "HTTP/1.1 301 Moved Permanently\r\nLocation: /a%25b.md?x=%41\r\nDate: D\r\n"
            "Content-Length: 0\r\n\r\n");
}

TEST_F(ServerTest, BadEscapeAndMalformedGetExact400ThenClose) {
  // This answer has neither Date nor Content-Length, so it is compared without withoutDate, and
  // the close alone marks its end.
  const std::string_view k400 =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Connection: close\r\n\r\n400 Bad Request";
  for (std::string_view req :
       {"GET /a%zz.md HTTP/1.1\r\nHost: h\r\n\r\n"sv, "GET /a%2 HTTP/1.1\r\nHost: h\r\n\r\n"sv,
        "GET / HTTP/1.1\r\nHost: h\r\nBad Name: x\r\n\r\n"sv,
        "GET / HTTP/1.1\r\nHost: h\r\nX: y\r\n folded\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n"sv,
        "GET / HTTP/3\r\n\r\n"sv, "\x16\x03\x01\x02\x00\x01\r\n\r\n"sv}) {
    RawClient c(port_);
    c.send(req);
    EXPECT_EQ(c.readToClose(), k400) << req;
    EXPECT_TRUE(c.closedByServer()) << req;
  }
}

// A head of exactly n bytes with one large field.
std::string headOfSize(std::size_t n) {
  std::string head = "GET / HTTP/1.1\r\nHost: h\r\nX-Fill: ";
  // The 4 is the closing "\r\n\r\n". With the 33 bytes already in head the fill is n - 37, so n
  // must not be below 37.
  head.append(n - head.size() - 4, 'a');
  head += "\r\n\r\n";
  return head;
}

TEST_F(ServerTest, HeadLimitIsExact) {
  {
    RawClient c(port_);
    // The request behind the largest allowed head shows that the connection survives it and that
    // no byte too many was taken.
    c.send(headOfSize(kMaxHeadBytes) + "GET /x.md HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(withoutDate(c.readAnswer()), ok("root"));
    EXPECT_EQ(withoutDate(c.readAnswer()), ok("page:x.md"));
  }
  const std::string_view k431 =
      "HTTP/1.1 431 Request Header Fields Too Large\r\n"
      "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
      "X-Content-Type-Options: nosniff\r\n\r\n431 Request Header Fields Too Large\n";
  {
    RawClient c(port_);
    c.send(headOfSize(kMaxHeadBytes + 1));
    EXPECT_EQ(c.readToClose(), k431);
    EXPECT_TRUE(c.closedByServer());
  }
  {
    // Far more than the limit, sent without pause: the answer still arrives whole.
    RawClient c(port_);
    // Sent from a second thread because a blocking send() can stall once the socket buffers are
    // full, while this thread reads. A socket closed with unread input may reset the connection
    // and destroy an answer on its way, so the whole answer has to survive the flood.
    std::thread sender([&] { c.send(std::string(4 * kMaxHeadBytes, 'z')); });
    std::string got = c.readToClose();
    // Joined before the block ends, since the thread uses c by reference.
    sender.join();
    EXPECT_EQ(got, k431);
  }
}

TEST_F(ServerTest, SingleHeaderOf70KBIsAccepted) {
  RawClient c(port_);
  // 70000 bytes is more than 64 KiB but far below the limit for the whole head, and a single field
  // may use that room.
  c.send("GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(70000, 'b') + "\r\n\r\n");
  EXPECT_EQ(withoutDate(c.readAnswer()), ok("root"));
}

TEST_F(ServerTest, RequestBodiesAreSkipped) {
  RawClient c(port_);
  // The body's five bytes run straight into the next request, so skipping one too few or too many
  // would spoil its method.
  c.send(
      "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhelloGET / HTTP/1.1\r\nHost: "
      "h\r\n\r\n");
  EXPECT_EQ(withoutDate(c.readAnswer()),
            "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nDate: D\r\nContent-Length: "
            "0\r\n\r\n");
  EXPECT_EQ(withoutDate(c.readAnswer()), ok("root"));
  // A chunked body, arriving after the answer to its head.
  c.send("PUT /ws/up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n");
  EXPECT_EQ(withoutDate(c.readAnswer()), ok("ws:up"));
  // The chunk's four bytes are "GET ", and the trailer in the next send looks like a request line.
  // If the skipper stopped early, they would be taken for requests and the answer to /after.md
  // would not be the next one.
  c.send("4;x=y\r\nGET \r\n");
  c.send("0\r\nT: GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  c.send("GET /after.md HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(withoutDate(c.readAnswer()), ok("page:after.md"));
  // A body larger than any buffer.
  c.send("POST /ws/u HTTP/1.1\r\nHost: h\r\nContent-Length: 3000000\r\n\r\n");
  EXPECT_EQ(withoutDate(c.readAnswer()), ok("ws:u"));
  // The rest of the body and the next request come in one send, so the skipper has to stop inside
  // the data it is given.
  c.send(std::string(3000000, 'q') + "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(withoutDate(c.readAnswer()), ok("root"));
}

TEST_F(ServerTest, HeadRequestGetsNoBody) {
  RawClient c(port_);
  c.send("HEAD /ws/x HTTP/1.1\r\nHost: h\r\n\r\nGET /ws/y HTTP/1.1\r\nHost: h\r\n\r\n");
  // Content-Length tells the size of the body a GET would get, "ws:x", 4 bytes. The true argument
  // keeps the client from waiting for them; had they been sent, they would stand in front of the
  // next answer.
  EXPECT_EQ(withoutDate(c.readAnswer(true)),
            "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 4\r\n\r\n");
  EXPECT_EQ(withoutDate(c.readAnswer()), ok("ws:y"));
}

TEST_F(ServerTest, FileSpansGoOutWithTheirText) {
  RawClient c(port_);
  c.send("GET /file HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(withoutDate(c.readAnswer()),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 14\r\n"
            "\r\n<34567|abcdef>");
  // The request behind the big file is answered correctly only if the file's bytes match the
  // announced length.
  c.send("GET /big HTTP/1.1\r\nHost: h\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string r = c.readAnswer();
  std::size_t body = r.find("\r\n\r\n") + 4;
  ASSERT_EQ(r.size() - body, bigSize_);
  // Compared inside EXPECT_TRUE so that a failure does not print both 8 MB strings.
  EXPECT_TRUE(r.compare(body, std::string::npos, bigContent_) == 0);
  EXPECT_EQ(withoutDate(c.readAnswer()), ok("root"));
}

TEST_F(ServerTest, FileShorterThanItsSpanClosesTheConnection) {
  RawClient c(port_);
  c.send("GET /short HTTP/1.1\r\nHost: h\r\n\r\n");
  // The length of 100 is sent before the file proves too short. After that, closing is the one way
  // to tell the client that the body is incomplete; another answer on this connection would be
  // read as its missing bytes.
  EXPECT_EQ(withoutDate(c.readToClose()),
            "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 100\r\n\r\nabcdef");
  EXPECT_TRUE(c.closedByServer());
}

TEST_F(ServerTest, HandlerWithoutAnswerGetsEmpty200) {
  RawClient c(port_);
  c.send("GET /empty HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(withoutDate(c.readAnswer()), ok(""));
}

#ifdef NDEBUG
// Release builds log a handler's exception and end only its connection.
TEST_F(ServerTest, FailingHandlerEndsOnlyItsConnection) {
  // Opened before the failure and used again after it, to show that a connection which was already
  // open survives.
  RawClient bystander(port_);
  bystander.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(withoutDate(bystander.readAnswer()), ok("root"));
  {
    RawClient c(port_);
    c.send("GET /throw HTTP/1.1\r\nHost: h\r\n\r\n");
    // The handler threw before it responded, so not even a status line goes out.
    EXPECT_EQ(c.readToClose(), "");
    EXPECT_TRUE(c.closedByServer());
  }
  bystander.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(withoutDate(bystander.readAnswer()), ok("root"));
  RawClient after(port_);
  after.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(withoutDate(after.readAnswer()), ok("root"));
}
#else
// Debug builds let a handler's exception, a programmer error, end the process.
TEST_F(ServerTest, FailingHandlerCrashesDebugBuilds) {
  // The server already runs threads when the child process is made. This style starts the test
  // program afresh for the child instead of going on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        RawClient c(port_);
        c.send("GET /throw HTTP/1.1\r\nHost: h\r\n\r\n");
        (void)c.readToClose();
        // The connection closes as the task unwinds, just before the exception reaches the
        // loop: give it the time to end the process.
        std::this_thread::sleep_for(std::chrono::seconds(5));
      },
      "handler failed");
}
#endif

TEST_F(ServerTest, TakeSocketHandsOverPendingBytes) {
  RawClient c(port_);
  c.send("GET /ws/take HTTP/1.1\r\nHost: h\r\n\r\nframe-bytes");
  // The pending bytes are those that arrived with the head; wait until both are in.
  std::string got = c.readToClose();
  // TCP may deliver the head alone or together with the bytes after it, so both outcomes are
  // right.
  EXPECT_TRUE(got == "took:frame-bytes" || got == "took:") << got;
  EXPECT_TRUE(c.closedByServer());
}

TEST(Listen, TakenPortGivesTheErrorText) {
  asio::io_context io(1);
  Handler h = [](Exchange&) -> asio::awaitable<void> { co_return; };
  // Port 0 lets the system choose a free port, which port() then reports. first has to stay alive
  // through the test, since it is what keeps the port taken.
  auto first = Server::listen(io, ":0", h);
  ASSERT_TRUE(first) << first.error().text();
  std::string port = std::to_string((*first)->port());
  auto second = Server::listen(io, ":" + port, h);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "listen tcp :" + port + ": bind: address already in use");
  // The first listener holds the port on all interfaces, so binding it on one address collides as
  // well. The text repeats the address as it was given.
  auto third = Server::listen(io, "127.0.0.1:" + port, h);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().text(),
            "listen tcp 127.0.0.1:" + port + ": bind: address already in use");
  // Above 65535, the highest port, so it is refused before any bind, and the text has no "bind"
  // part.
  auto bad = Server::listen(io, "127.0.0.1:99999", h);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "listen tcp 127.0.0.1:99999: invalid port");
}

TEST(Listen, EveryInterfaceAcceptsIPv4) {
  asio::io_context io(1);
  Handler h = [](Exchange& ex) -> asio::awaitable<void> {
    Response r;
    r.addText("any");
    co_await ex.respond(std::move(r));
  };
  auto s = Server::listen(io, ":0", h);
  ASSERT_TRUE(s) << s.error().text();
  (*s)->start();
  // The loop gets a thread of its own because the client calls below block.
  std::thread t([&] { io.run(); });
  {
    RawClient c((*s)->port());
    ASSERT_TRUE(c.connected());
    c.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(withoutDate(c.readAnswer()), ok("any"));
  }
  // And IPv6 on the same socket, where the machine has IPv6 loopback.
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons((*s)->port());
  a.sin6_addr = in6addr_loopback;
  // On a machine without IPv6 the socket or the connect fails, and this part is skipped without
  // failing the test.
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    // HTTP/1.0 without keep-alive makes the server close after its answer, which ends the receive
    // loop below. The sends leave out the literal's closing NUL.
    const char req[] = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(::send(fd, req, sizeof req - 1, 0), static_cast<ssize_t>(sizeof req - 1));
    std::string got;
    char b[4096];
    for (ssize_t n; (n = ::recv(fd, b, sizeof b, 0)) > 0;) {
      got.append(b, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(withoutDate(got), ok("any", "Connection: close\r\n"));
  }
  if (fd >= 0) {
    ::close(fd);
  }
  // With the listener still open, run() would not return by itself. The thread must be joined
  // before it is destroyed, and before io and the server go out of scope.
  io.stop();
  t.join();
}

// Over the wire, as the parser and the router see it: an absolute-form target names the host
// of the request, and a foreign one is refused like a foreign Host; the connection goes on.
TEST(ServerHostCheck, AbsoluteFormTargetsAreCheckedLikeHost) {
  Router router;
  router.refuseForeignHosts("devbox");
  router.add("/{path}", "GET", [](Exchange& ex) -> asio::awaitable<void> {
    co_await ex.respond(text("page:" + std::string(ex.request().var("path"))));
  });
  support::InProcessServer server;
  ASSERT_TRUE(server.start(router));
  // One connection serves all the cases, so the two good requests also prove that the 403 before
  // them left it open.
  RawClient c(server.port());
  struct Case {
    const char* request;
    const char* answer;
  };
  // In the first case Host is local and the target's authority alone is foreign, which is enough
  // for the 403.
  const Case cases[] = {
      {"GET http://evil.example/a.md HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n",
       "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "X-Content-Type-Options: nosniff\r\nDate: D\r\nContent-Length: 28\r\n\r\n"
       "403 Forbidden: unknown host\n"},
      {"GET http://127.0.0.1:8080/a.md HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 9\r\n\r\npage:a.md"},
      {"GET http://devbox.local:8080/a.md HTTP/1.1\r\nHost: localhost\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 9\r\n\r\npage:a.md"},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(c.send(k.request));
    EXPECT_EQ(withoutDate(c.readAnswer()), k.answer) << k.request;
  }
}

}  // namespace
}  // namespace quenzel::http
