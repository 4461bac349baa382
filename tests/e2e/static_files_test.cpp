// The static-file responder through the page route: types by extension and by sniffing,
// exact bytes, Last-Modified and Accept-Ranges, conditional requests (304, 412), single and
// multiple ranges (206, multipart/byteranges, 416), redirects for directories and
// /index.html, and the error answers by cause.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include "tests/e2e/checks.h"

namespace quenzel::e2e {
namespace {

using BinaryStatic = ServerTest;

// Checks what the server sends for plain files: a test writes a file into the served directory,
// pins its modification time where dates matter, and compares status, headers and body with fixed
// expectations. Requests mostly go through get(), each on a new connection; ConditionalRequests
// keeps one client for two requests so that leftovers of the first answer would spoil the second.
// parseMultipart turns a multi-range body into Part values that can be checked one by one.
// setMtime has to follow writeFile, because writing sets the time anew.
constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
constexpr std::time_t kMtime = 1577934245;  // Thu, 02 Jan 2020 03:04:05 GMT
// The same instant as kMtime, as an HTTP date. The conditional and If-Range requests spell this
// date out again, so they have to change together.
constexpr std::string_view kMtimeText = "Thu, 02 Jan 2020 03:04:05 GMT";

// Zero nanoseconds make the file time equal to an HTTP date, which has whole seconds only. A
// failed ASSERT returns from this helper alone; the calling test runs on, already marked as
// failed.
void setMtime(const fs::path& p, std::time_t t) {
  timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

std::string allBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) {
    s += static_cast<char>(i);
  }
  // 512 bytes with each byte value twice, so NUL, CR, LF and bytes above 127 have to come through
  // unchanged.
  return s + s;
}

TEST_F(BinaryStatic, TypesAndExactBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* type;
  };
  // The .qz* rows are about content, not extension: the PNG signature must give image/png, a
  // doctype after leading spaces text/html, and data full of control bytes
  // application/octet-stream.
  const Case cases[] = {
      {"notes.txt", "plain words\n", "text/plain; charset=utf-8"},
      {"style.css", "body{}\n", "text/css; charset=utf-8"},
      {"pic.png", std::string(kPng) + "rest", "image/png"},
      {"PIC.PNG", std::string(kPng), "image/png"},
      {"blob.qzx", allBytes(), "application/octet-stream"},
      {"sig.qzy", std::string(kPng) + std::string(600, '\0'), "image/png"},
      {"page.qzz", "  <!DOCTYPE html><p>x</p>", "text/html; charset=utf-8"},
      {"words.qzw", "just some text\n", "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.writeFile(c.name, c.bytes);
    setMtime(server_.served() / c.name, kMtime);
    auto r = get("/" + std::string(c.name));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(r->body, c.bytes);
    EXPECT_EQ(r->header("Content-Type").value_or(""), c.type);
    EXPECT_EQ(r->header("Content-Length").value_or(""), std::to_string(c.bytes.size()));
    EXPECT_EQ(r->header("Last-Modified").value_or(""), kMtimeText);
    EXPECT_EQ(r->header("Accept-Ranges").value_or(""), "bytes");
    EXPECT_FALSE(r->header("ETag"));
    EXPECT_EQ(semanticHeaders(*r),
              (std::set<std::string>{"content-type", "last-modified", "accept-ranges"}));
    expectWellFormedHead(*r);
  }
}

TEST_F(BinaryStatic, ConditionalRequests) {
  server_.writeFile("c.txt", "conditional\n");
  setMtime(server_.served() / "c.txt", kMtime);
  struct Case {
    const char* headers;
    int status;
  };
  // The file is dated 2 Jan 2020 03:04:05. If-Modified-Since with that time or a later one gives
  // 304, with the day before 200; If-Unmodified-Since with the day before gives 412. Static
  // answers carry no ETag, so "abc" matches nothing: If-Match fails with 412 and If-None-Match
  // lets the file through. The asterisk matches because the file exists.
  const Case cases[] = {
      {"If-Modified-Since: Thu, 02 Jan 2020 03:04:05 GMT\r\n", 304},
      {"If-Modified-Since: Fri, 01 Jan 2021 00:00:00 GMT\r\n", 304},
      {"If-Modified-Since: Wed, 01 Jan 2020 00:00:00 GMT\r\n", 200},
      {"If-Unmodified-Since: Wed, 01 Jan 2020 00:00:00 GMT\r\n", 412},
      {"If-Unmodified-Since: Thu, 02 Jan 2020 03:04:05 GMT\r\n", 200},
      {"If-Match: \"abc\"\r\n", 412},
      {"If-Match: *\r\n", 200},
      {"If-None-Match: *\r\n", 304},
      {"If-None-Match: \"abc\"\r\n", 200},
      // If-None-Match present: the date condition is not looked at.
      {"If-None-Match: \"abc\"\r\nIf-Modified-Since: Thu, 02 Jan 2020 03:04:05 GMT\r\n", 200},
      // If-Match present: If-Unmodified-Since is not looked at.
      {"If-Match: *\r\nIf-Unmodified-Since: Wed, 01 Jan 2020 00:00:00 GMT\r\n", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    RawClient client;
    ASSERT_TRUE(client.send(getRequest("/c.txt", c.headers)));
    auto r = client.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r->body, "conditional\n");
    }
    if (c.status == 304) {
      EXPECT_EQ(r->statusLine, "HTTP/1.1 304 Not Modified");
      EXPECT_FALSE(r->header("Content-Type"));
    }
    if (c.status == 412) {
      EXPECT_EQ(r->statusLine, "HTTP/1.1 412 Precondition Failed");
    }
    // No stray bytes: the next answer on the connection starts cleanly.
    ASSERT_TRUE(client.send(getRequest("/c.txt")));
    auto next = client.readResponse();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "conditional\n");
  }
}

TEST_F(BinaryStatic, SingleRanges) {
  const std::string text = "0123456789abcdefghij";  // 20 bytes
  server_.writeFile("r.txt", text);
  setMtime(server_.served() / "r.txt", kMtime);
  struct Case {
    const char* range;
    const char* contentRange;
    std::string body;
  };
  // Offsets are inclusive and start at 0, so the last of the 20 bytes is 19. bytes=-3 means the
  // final three, 20 - 3 = 17 to 19, and bytes=18-100 is cut back to 18-19 instead of being
  // refused.
  const Case cases[] = {
      {"bytes=0-4", "bytes 0-4/20", "01234"},   {"bytes=-3", "bytes 17-19/20", "hij"},
      {"bytes=15-", "bytes 15-19/20", "fghij"}, {"bytes=18-100", "bytes 18-19/20", "ij"},
      {"bytes=0-0", "bytes 0-0/20", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    auto r = get("/r.txt", std::string("Range: ") + c.range + "\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->statusLine, "HTTP/1.1 206 Partial Content");
    EXPECT_EQ(r->header("Content-Range").value_or(""), c.contentRange);
    EXPECT_EQ(r->header("Content-Length").value_or(""), std::to_string(c.body.size()));
    EXPECT_EQ(r->header("Content-Type").value_or(""), "text/plain; charset=utf-8");
    EXPECT_EQ(r->body, c.body);
  }
  // If-Range: the range applies only while the date still matches.
  auto fresh = get("/r.txt", "Range: bytes=0-1\r\nIf-Range: Thu, 02 Jan 2020 03:04:05 GMT\r\n");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->status, 206);
  EXPECT_EQ(fresh->body, "01");
  auto stale = get("/r.txt", "Range: bytes=0-1\r\nIf-Range: Wed, 01 Jan 2020 00:00:00 GMT\r\n");
  ASSERT_TRUE(stale);
  // An outdated If-Range drops the range, not the request: the whole file comes with 200, so a
  // client does not join pieces of two versions.
  EXPECT_EQ(stale->status, 200);
  EXPECT_EQ(stale->body, text);
}

struct Part {
  std::string type;
  std::string range;
  std::string body;
};

// Splits a multipart/byteranges body; nullopt when it is not well formed.
std::optional<std::vector<Part>> parseMultipart(const std::string& body,
                                                const std::string& boundary) {
  std::vector<Part> parts;
  const std::string delim = "--" + boundary;
  std::size_t pos = body.find(delim);
  if (pos == std::string::npos || body.find_first_not_of("\r\n") != pos) {
    return std::nullopt;
  }
  // Each pass starts with pos at the dashes of a delimiter. Take boundary B and the body --B, CR
  // LF, "Content-Range: bytes 0-1/20", CR LF CR LF, 01, CR LF, --B--. The first pass moves pos
  // from 0 to 3, finds headEnd at 32 and next at 38, takes 38 - 32 - 4 = 2 body bytes and sets pos
  // to 40. The second sees the closing dashes at 43 and returns one part.
  for (;;) {
    pos += delim.size();
    if (body.compare(pos, 2, "--") == 0) {
      // An epilogue after the close delimiter is allowed only as its line end.
      std::string rest = body.substr(pos + 2);
      return rest.empty() || rest == "\r\n" ? std::optional(parts) : std::nullopt;
    }
    if (body.compare(pos, 2, "\r\n") != 0) {
      return std::nullopt;
    }
    std::size_t headEnd = body.find("\r\n\r\n", pos);
    // The CR LF before a delimiter belongs to the delimiter, so it is part of the search and stays
    // out of the body. If headEnd is npos this search finds nothing either, and one check covers
    // both.
    std::size_t next = body.find("\r\n" + delim, headEnd);
    if (headEnd == std::string::npos || next == std::string::npos) {
      return std::nullopt;
    }
    Part p;
    // The cut at headEnd leaves the last header without its CR LF; putting it back lets the loop
    // find a line end for each header.
    std::string head = body.substr(pos + 2, headEnd - pos - 2) + "\r\n";
    for (std::size_t i = 0; i < head.size();) {
      std::size_t e = head.find("\r\n", i);
      std::string line = head.substr(i, e - i);
      std::string name = lower(line.substr(0, line.find(':')));
      std::string value = line.substr(line.find(':') + 2);
      if (name == "content-type") {
        p.type = value;
      } else if (name == "content-range") {
        p.range = value;
      }
      i = e + 2;
    }
    p.body = body.substr(headEnd + 4, next - headEnd - 4);
    parts.push_back(p);
    pos = next + 2;
  }
}

TEST_F(BinaryStatic, MultipleRangesGiveMultipart) {
  server_.writeFile("r.txt", "0123456789abcdefghij");
  auto r = get("/r.txt", "Range: bytes=0-1,5-7\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->statusLine, "HTTP/1.1 206 Partial Content");
  std::string type = r->header("Content-Type").value_or("");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
  std::string boundary = type.substr(prefix.size());
  ASSERT_FALSE(boundary.empty());
  EXPECT_FALSE(r->header("Content-Range"));
  auto parts = parseMultipart(r->body, boundary);
  ASSERT_TRUE(parts) << r->body;
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].type, "text/plain; charset=utf-8");
  EXPECT_EQ((*parts)[0].range, "bytes 0-1/20");
  EXPECT_EQ((*parts)[0].body, "01");
  EXPECT_EQ((*parts)[1].type, "text/plain; charset=utf-8");
  EXPECT_EQ((*parts)[1].range, "bytes 5-7/20");
  EXPECT_EQ((*parts)[1].body, "567");
  if (auto length = r->header("Content-Length")) {
    EXPECT_EQ(*length, std::to_string(r->body.size()));
  }
}

TEST_F(BinaryStatic, UnsatisfiableRangeGets416) {
  server_.writeFile("r.txt", "0123456789abcdefghij");
  // The last valid offset is 19, so 20-30 starts just past the end. In the two-range row both
  // ranges are out of reach.
  for (const char* range : {"bytes=20-30", "bytes=100-", "bytes=25-30,40-50"}) {
    SCOPED_TRACE(range);
    auto r = get("/r.txt", std::string("Range: ") + range + "\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 416);
    EXPECT_EQ(r->header("Content-Range").value_or(""), "bytes */20");
  }
}

TEST_F(BinaryStatic, DirectoryWithDotRedirectsToSlash) {
  fs::create_directories(server_.served() / "docs.d");
  fs::create_directories(server_.served() / "a" / "b.d");
  struct Case {
    const char* target;
    const char* location;
  };
  // The locations are relative: docs.d/ against /docs.d resolves to /docs.d/, with the query kept
  // behind the slash. In the last row %25 decodes to a percent sign, which stands for the
  // directory separator, so a%b.d reaches a/b.d on disk.
  const Case cases[] = {
      {"/docs.d", "docs.d/"},
      {"/docs.d?x=1", "docs.d/?x=1"},
      {"/a%25b.d", "a%b.d/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = get(c.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->statusLine, "HTTP/1.1 301 Moved Permanently");
    EXPECT_EQ(r->header("Location").value_or(""), c.location);
  }
  auto landing = get("/docs.d/");
  ASSERT_TRUE(landing);
  expectPlainError(*landing, "HTTP/1.1 404 Not Found", "404 page not found\n");
}

TEST_F(BinaryStatic, IndexHtmlRedirectsHome) {
  server_.writeFile("index.html", "<p>never sent</p>");
  for (auto [target, location] :
       {std::pair{"/index.html", "./"}, std::pair{"/index.html?a=b", "./?a=b"}}) {
    SCOPED_TRACE(target);
    auto r = get(target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->statusLine, "HTTP/1.1 301 Moved Permanently");
    EXPECT_EQ(r->header("Location").value_or(""), location);
    EXPECT_EQ(r->body.find("never sent"), std::string::npos);
  }
  // Without the file the redirect comes all the same: no file is opened first.
  fs::remove(server_.served() / "index.html");
  auto r = get("/index.html");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 301);
}

TEST_F(BinaryStatic, ErrorsByCause) {
  server_.writeFile("notes.txt", "n\n");
  // A link to itself cannot be resolved, so opening it fails for a reason other than a missing
  // file or a lack of permission, hence the 500.
  fs::create_symlink("loop.txt", server_.served() / "loop.txt");
  { std::ofstream(server_.root() / "secret.txt") << "TOP SECRET\n"; }
  struct Case {
    std::string target;
    const char* statusLine;
    const char* body;
  };
  // notes.txt%25x.txt asks for x.txt below notes.txt, which is a regular file, and counts as not
  // found. The name of 300 letters exceeds the 255-byte limit usual on Linux file systems, an
  // error distinct from a missing file, and gives 500.
  const Case cases[] = {
      {"/nope.txt", "HTTP/1.1 404 Not Found", "404 page not found\n"},
      {"/notes.txt%25x.txt", "HTTP/1.1 404 Not Found", "404 page not found\n"},
      {"/..%5Csecret.txt", "HTTP/1.1 400 Bad Request", "invalid URL path\n"},
      {"/a%5C..%5C..%5Csecret.txt", "HTTP/1.1 400 Bad Request", "invalid URL path\n"},
      {"/loop.txt", "HTTP/1.1 500 Internal Server Error", "500 Internal Server Error\n"},
      {"/" + std::string(300, 'n') + ".txt", "HTTP/1.1 500 Internal Server Error",
       "500 Internal Server Error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.substr(0, 60));
    auto r = get(c.target);
    ASSERT_TRUE(r);
    expectPlainError(*r, c.statusLine, c.body);
  }
}

TEST_F(BinaryStatic, PermissionDeniedGets403) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root reads files whatever their mode";
  }
  server_.writeFile("locked.txt", "x\n");
  fs::permissions(server_.served() / "locked.txt", fs::perms::none);
  auto r = get("/locked.txt");
  ASSERT_TRUE(r);
  expectPlainError(*r, "HTTP/1.1 403 Forbidden", "403 Forbidden\n");
}

TEST_F(BinaryStatic, LargeFileArrivesWhole) {
  std::string big;
  big.reserve(3 << 20);
  for (int i = 0; big.size() < (3u << 20); ++i) {
    // Running numbers make the text differ from place to place, so a lost, repeated or swapped
    // block changes it.
    big += std::to_string(i) + ",";
  }
  server_.writeFile("big.txt", big);
  auto r = fetch(getRequest("/big.txt"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.size(), big.size());
  // A plain bool keeps a failure from printing two 3 MiB strings; the size check above tells a
  // short answer from altered bytes.
  EXPECT_TRUE(r->body == big);
}

}  // namespace
}  // namespace quenzel::e2e
