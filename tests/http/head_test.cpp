// HEAD through the server: for each kind of answer (a generated page, a static file whole, one
// range, several ranges, 304, 412, 416, 404) the HEAD answer is GET's head exactly, with GET's
// Content-Length, and no body: the next pipelined answer follows the empty line at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <string>
#include <thread>

#include "http/date.h"
#include "http/server.h"
#include "static/responder.h"
#include "tests/support/client.h"
#include "tests/support/server.h"
#include "tests/support/temp_dir.h"

namespace quenzel::http {
namespace {

using support::RawClient;
using support::withoutDate;

// The multipart boundary is random per answer: mask its 32 hex digits.
std::string withoutBoundary(std::string s) {
  static constexpr std::string_view kKey = "boundary=";
  std::size_t pos = 0;
  while ((pos = s.find(kKey, pos)) != std::string::npos) {
    pos += kKey.size();
    s.replace(pos, 32, "B");
  }
  return s;
}

// The responder takes names relative to the served directory: each test runs in a fresh
// temporary directory as its working directory.
class HeadTest : public support::InTempDir {
 protected:
  void SetUp() override {
    std::string big(std::size_t{3} * 1024 * 1024, 'x');
    for (std::size_t i = 0; i < big.size(); i += 97) {
      big[i] = '\n';
    }
    writeFile("big.txt", big);
    writeFile("f.txt", "0123456789abcdefghij");
    ::chmod((dir() / "f.txt").c_str(), 0644);
    struct stat st {};
    ASSERT_EQ(::stat((dir() / "f.txt").c_str(), &st), 0);
    mtime_ = st.st_mtim.tv_sec;

    // Files under /static/ go to the static-file responder; /page is a generated document.
    Handler handler = [](Exchange& ex) -> asio::awaitable<void> {
      const std::string path = ex.request().path;
      if (path == "/page") {
        Response r;
        r.addHeader("Content-Type", "text/html; charset=utf-8");
        r.addText("<!DOCTYPE html><title>t</title>");
        r.addText(std::string(5000, 'p'));
        co_await ex.respond(std::move(r));
        co_return;
      }
      co_await ex.respond(files::serveFile(ex.request(), path.substr(8)));
    };
    ASSERT_TRUE(server_.start(handler));
  }

  void writeFile(const char* name, std::string_view content) {
    int fd = ::open((dir() / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
  }

  support::InProcessServer server_;
  std::int64_t mtime_ = 0;
};

TEST_F(HeadTest, HeadGetsTheHeadOfGetAndNoBody) {
  const std::string before = formatHttpDate(mtime_ - 100);
  const std::string after = formatHttpDate(mtime_ + 100);
  struct Case {
    std::string target;
    std::string fields;
    int status;
  };
  const Case cases[] = {
      {"/page", "", 200},
      {"/static/f.txt", "", 200},
      {"/static/big.txt", "", 200},
      {"/static/f.txt", "Range: bytes=2-5\r\n", 206},
      {"/static/big.txt", "Range: bytes=1000-\r\n", 206},
      {"/static/f.txt", "Range: bytes=0-1,5-6\r\n", 206},
      {"/static/f.txt", "If-Modified-Since: " + after + "\r\n", 304},
      {"/static/f.txt", "If-Unmodified-Since: " + before + "\r\n", 412},
      {"/static/f.txt", "Range: bytes=100-\r\n", 416},
      {"/static/f.txt", "If-Range: " + before + "\r\nRange: bytes=2-5\r\n", 200},
      {"/static/gone.txt", "", 404},
  };
  RawClient c(server_.port());
  ASSERT_TRUE(c.connected());
  for (const Case& k : cases) {
    const std::string fields = "Host: h\r\n" + k.fields + "\r\n";
    c.send("GET " + k.target + " HTTP/1.1\r\n" + fields);
    const std::string get = withoutBoundary(withoutDate(c.readAnswer()));
    const std::size_t headEnd = get.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << k.target << " " << k.fields;
    EXPECT_EQ(get.substr(9, 3), std::to_string(k.status)) << k.target << " " << k.fields;

    // HEAD, then a GET on the same connection: had any body bytes followed the HEAD answer's
    // head, the second answer would not start with a status line.
    c.send("HEAD " + k.target + " HTTP/1.1\r\n" + fields + "GET /page HTTP/1.1\r\nHost: h\r\n\r\n");
    const std::string head = withoutBoundary(withoutDate(c.readAnswer(true)));
    EXPECT_EQ(head, get.substr(0, headEnd + 4)) << k.target << " " << k.fields;
    const std::string next = c.readAnswer();
    EXPECT_TRUE(next.starts_with("HTTP/1.1 200 OK\r\n")) << k.target << " " << next.substr(0, 40);
  }
}

TEST_F(HeadTest, HeadCarriesTheLengthGetWouldSend) {
  RawClient c(server_.port());
  c.send("HEAD /static/big.txt HTTP/1.1\r\nHost: h\r\nRange: bytes=10-19\r\n\r\n");
  const std::string head = c.readAnswer(true);
  EXPECT_NE(head.find("\r\nContent-Length: 10\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Range: bytes 10-19/3145728\r\n"), std::string::npos) << head;
  c.send("HEAD /static/big.txt HTTP/1.0\r\n\r\n");
  const std::string whole = c.readToClose();
  EXPECT_TRUE(whole.ends_with("\r\nContent-Length: 3145728\r\nConnection: close\r\n\r\n")) << whole;
  EXPECT_TRUE(c.closedByServer());
}

}  // namespace
}  // namespace quenzel::http
