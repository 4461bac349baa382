/*
 * Runs serveFile on real files in a temporary working directory and compares status, header names
 * in order, header values and body. A test writes a file with a fixed modification time, builds a
 * request with get and passes it along with a file name relative to that directory. The two are
 * separate inputs: the request path decides the ".." refusal and the target of a directory
 * redirect, while the name picks what is opened. Many cases therefore pair a path with an
 * unrelated name to show which one matters. The range tests share one 20-byte file whose content
 * reveals the offset of each byte.
 */
#include "static/responder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "http/date.h"
#include "tests/http/parsed_request.h"
#include "tests/support/response.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace quenzel::files {
namespace {

constexpr std::int64_t kMtime = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT
// Must be the same instant as kMtime: the conditional tests send this text and also derive dates
// one second away from the number.
const std::string kMtimeText = "Tue, 14 Nov 2023 22:13:20 GMT";

// A GET of the decoded path with the given fields, as the page route hands it over.
http::ParsedRequest get(const std::string& path, const std::vector<http::Header>& headers = {},
                        std::optional<std::string> query = std::nullopt) {
  std::string lines;
  for (const http::Header& h : headers) {
    lines += h.name + ": " + h.value + "\r\n";
  }
  // The request line carries a fixed "/x" and the real path is set after parsing. This lets a test
  // use decoded paths with spaces, backslashes or line breaks, which could not stand in a request
  // line. A query that is present but empty gives "/x?".
  http::ParsedRequest r(http::headText("GET", query ? "/x?" + *query : "/x", lines));
  r->path = path;
  return r;
}

using support::body;
using support::header;
using support::headerNames;

// Each test runs in a fresh temporary directory as its working directory.
class Responder : public support::InTempDir {
 protected:
  // The permission test may call serveFile from a process without root. Others need search
  // permission on the directory, or the 403 would come from the directory and not from the file's
  // own mode.
  void SetUp() override { ASSERT_EQ(::chmod(dir().c_str(), 0755), 0); }

  // Writes a file with the given bytes and modification time (seconds and nanoseconds).
  static void write(const std::string& name, std::string_view bytes, std::int64_t mtime = kMtime,
                    long nsec = 0) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Set after the bytes are written, because writing moves the modification time to the present.
    // The first entry is the access time, the second the modification time.
    const struct timespec times[2] = {{mtime, nsec}, {mtime, nsec}};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
  }

  static void expectPlain(const http::Response& r, int status, const std::string& text) {
    EXPECT_EQ(r.status, status);
    // Comparing the whole list of names also catches extra fields, such as a Last-Modified on an
    // error answer. Callers pass the text without its final newline, which is added below.
    EXPECT_EQ(headerNames(r), (std::vector<std::string>{"Content-Type", "X-Content-Type-Options"}));
    EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(body(r), text + "\n");
  }
};

TEST_F(Responder, IndexHtmlRedirectsBeforeOpeningAnything) {
  struct Case {
    std::string path;
    std::optional<std::string> query;
    std::string location;
  };
  // The location is relative, so "./" for "/sub/index.html" leads to "/sub/". A query is carried
  // over unchanged, but an empty one leaves no "?" behind.
  const Case cases[] = {
      {"/index.html", std::nullopt, "./"},
      {"/index.html", "a=1&b=%20", "./?a=1&b=%20"},
      {"/index.html", "", "./"},
      {"/sub/index.html", std::nullopt, "./"},
      {"/..\\x/index.html", std::nullopt, "./"},  // the redirect comes before the ".." check
  };
  for (const Case& c : cases) {
    // No such file exists: the answer cannot depend on opening it.
    const http::Response r = serveFile(get(c.path, {}, c.query), "index.html");
    EXPECT_EQ(r.status, 301) << c.path;
    EXPECT_EQ(headerNames(r), std::vector<std::string>{"Location"}) << c.path;
    EXPECT_EQ(header(r, "Location"), c.location) << c.path;
    EXPECT_TRUE(r.body.empty());
    EXPECT_FALSE(r.file.valid());
  }
  // A last element that merely begins with "index.html" is an ordinary file and gets no redirect.
  write("index.htmlx", "x");
  EXPECT_EQ(serveFile(get("/index.htmlx"), "index.htmlx").status, 200);
}

TEST_F(Responder, DotDotElementsBySlashOrBackslash) {
  write("..a.txt", "fine");
  write("a..b.txt", "fine");
  // The name passed along is an existing file that would be served with 200, so the 400 can only
  // come from the request path. A backslash separates elements just as a slash does: "/a\..\b.txt"
  // contains the element "..".
  for (const char* path : {"/..", "/..\\secret.txt", "/a\\..\\b.txt", "/a\\..", "/x/../y.txt"}) {
    const http::Response r = serveFile(get(path), "a..b.txt");
    expectPlain(r, 400, "invalid URL path");
  }
  EXPECT_EQ(serveFile(get("/..a.txt"), "..a.txt").status, 200);
  EXPECT_EQ(serveFile(get("/a..b.txt"), "a..b.txt").status, 200);
  // "...txt" starts with two dots but is not the element "..", so it passes.
  EXPECT_EQ(serveFile(get("/...txt"), "a..b.txt").status, 200);
}

TEST_F(Responder, OpenFailuresByCause) {
  write("file.txt", "plain");
  // A link to itself makes open fail with ELOOP, and the 304-character name below exceeds the
  // usual limit of 255. Neither cause means "missing" or "forbidden", so both end as 500.
  std::filesystem::create_symlink("loop.txt", "loop.txt");
  const std::string tooLong(300, 'n');
  expectPlain(serveFile(get("/missing.txt"), "missing.txt"), 404, "404 page not found");
  expectPlain(serveFile(get("/x"), "nodir/missing.txt"), 404, "404 page not found");
  // A leading part of the name is a plain file.
  expectPlain(serveFile(get("/x"), "file.txt/inner.txt"), 404, "404 page not found");
  expectPlain(serveFile(get("/x"), tooLong + ".txt"), 500, "500 Internal Server Error");
  expectPlain(serveFile(get("/loop.txt"), "loop.txt"), 500, "500 Internal Server Error");
  // Names the page route refuses are not opened here either.
  expectPlain(serveFile(get("/x"), "../file.txt"), 404, "404 page not found");
  // This file exists on ordinary Unix systems, so the 404 shows that absolute names are refused,
  // not that nothing was found.
  expectPlain(serveFile(get("/x"), "/etc/passwd"), 404, "404 page not found");
  // The explicit length keeps the NUL and the three characters after it (8 + 1 + 3 = 12). Without
  // it the view would end at the NUL and name the existing "file.txt".
  expectPlain(serveFile(get("/x"), std::string_view("file.txt\0.md", 12)), 404,
              "404 page not found");
}

TEST_F(Responder, PermissionDeniedIsForbidden) {
  write("secret.txt", "hidden");
  ASSERT_EQ(::chmod("secret.txt", 0), 0);
  if (::geteuid() != 0) {
    expectPlain(serveFile(get("/secret.txt"), "secret.txt"), 403, "403 Forbidden");
    return;
  }
  // Root reads any file, so check from a child that gives up root first.
  const support::Unprivileged outcome = support::runUnprivileged([&] {
    // The child's checks are folded into one bool, which the parent then sees as the outcome.
    const http::Response r = serveFile(get("/secret.txt"), "secret.txt");
    return r.status == 403 && r.body.size() == 1 && r.body[0].text == "403 Forbidden\n" &&
           header(r, "X-Content-Type-Options") == "nosniff";
  });
  // Being unable to give up root says nothing about serveFile, so the test is skipped and not
  // failed.
  if (outcome == support::Unprivileged::cannotDrop) {
    GTEST_SKIP() << "running as root and cannot drop to an unprivileged user";
  }
  EXPECT_EQ(outcome, support::Unprivileged::passed);
}

TEST_F(Responder, SpecialFilesAreNotServed) {
  // Nothing opens the other end, so a plain blocking open for reading would hang the test. Mode
  // 0644 permits reading, so the 403 rests on the kind of file.
  ASSERT_EQ(::mkfifo("pipe.txt", 0644), 0);
  // Opening must not wait for a writer.
  expectPlain(serveFile(get("/pipe.txt"), "pipe.txt"), 403, "403 Forbidden");
}

TEST_F(Responder, DirectoryRedirectsToItsLastSegmentWithSlash) {
  std::filesystem::create_directories("docs.d");
  std::filesystem::create_directories("a/b.d");
  std::filesystem::create_directories("50% off.d");
  struct Case {
    std::string path;
    std::string name;
    std::optional<std::string> query;
    std::string location;
  };
  // The location comes from the request path, not from the name: "/a%b.d" gives "a%b.d/", where
  // the name "a/b.d" would have given "b.d/". CR and LF each become a space, so the last path
  // stays within one header value and cannot start a Set-Cookie line of its own.
  const Case cases[] = {
      {"/docs.d", "docs.d", std::nullopt, "docs.d/"},
      {"/docs.d", "docs.d", "x=1&y", "docs.d/?x=1&y"},
      {"/a%b.d", "a/b.d", std::nullopt, "a%b.d/"},  // as decoded, not escaped again
      {"/50% off.d", "50% off.d", "q=%25", "50% off.d/?q=%25"},
      {"/docs.d\r\nSet-Cookie: x", "docs.d", std::nullopt, "docs.d  Set-Cookie: x/"},
  };
  for (const Case& c : cases) {
    const http::Response r = serveFile(get(c.path, {}, c.query), c.name);
    EXPECT_EQ(r.status, 301) << c.path;
    EXPECT_EQ(headerNames(r), std::vector<std::string>{"Location"}) << c.path;
    EXPECT_EQ(header(r, "Location"), c.location) << c.path;
    EXPECT_TRUE(r.body.empty());
  }
}

TEST_F(Responder, RegularFileWithHeadersAndSpan) {
  const std::string bytes = "body { color: red; }\n";
  write("style.css", bytes);
  std::filesystem::create_directories("sub");
  write("sub/page.css", "p {}\n");
  const http::Response r = serveFile(get("/style.css"), "style.css");
  EXPECT_EQ(r.status, 200);
  // No Content-Length is among the fields; the size is carried by the body part, checked below.
  EXPECT_EQ(headerNames(r),
            (std::vector<std::string>{"Last-Modified", "Accept-Ranges", "Content-Type"}));
  EXPECT_EQ(header(r, "Last-Modified"), kMtimeText);
  EXPECT_EQ(header(r, "Accept-Ranges"), "bytes");
  EXPECT_EQ(header(r, "Content-Type"), "text/css; charset=utf-8");
  ASSERT_EQ(r.body.size(), 1u);
  // The body refers to the open file and holds no copy of it: one span from offset 0 over all 21
  // bytes.
  EXPECT_TRUE(r.body[0].fromFile);
  EXPECT_EQ(r.body[0].offset, 0u);
  EXPECT_EQ(r.body[0].length, bytes.size());
  EXPECT_EQ(body(r), bytes);
  // A name with a directory part is looked up under that directory.
  EXPECT_EQ(body(serveFile(get("/sub%page.css"), "sub/page.css")), "p {}\n");
  // A doubled slash in the name still reaches the same file.
  EXPECT_EQ(body(serveFile(get("/x"), "sub//page.css")), "p {}\n");
}

TEST_F(Responder, ContentTypeByExtensionThenSniffing) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* type;
  };
  // The sniffed cases rely on the extension being absent from the table. "trailingdot." has only
  // "." as its extension, which has no type, so its content decides.
  const Case cases[] = {
      {"logo.PNG", "not really a png", "image/png"},      // upper-case extension
      {"page.css", "<html>", "text/css; charset=utf-8"},  // the extension wins
      {"page.HTM", "plain", "text/html; charset=utf-8"},
      {"notes", "<!DOCTYPE html>\n<p>", "text/html; charset=utf-8"},  // no extension: sniffed
      {"photo.unknownext", "\x89PNG\r\n\x1A\n....", "image/png"},
      {"data.unknownext", std::string("\x00\x01\x02", 3), "application/octet-stream"},
      {"readme.unknownext", "just words\n", "text/plain; charset=utf-8"},
      {"trailingdot.", "<?xml version='1.0'?>", "text/xml; charset=utf-8"},
      {"empty", "", "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    write(c.name, c.bytes);
    const http::Response r = serveFile(get(std::string("/") + c.name), c.name);
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(header(r, "Content-Type"), c.type) << c.name;
    // Sniffing reads the start of the file, and this shows that those bytes are still part of the
    // answer.
    EXPECT_EQ(body(r), c.bytes) << c.name;
  }
  // Only the first 512 bytes are sniffed.
  write("late", std::string(512, 'a') + std::string(1, '\0'));
  // The NUL sits at offset 512 and is the 513th byte, so the sniffed part is all letters. One byte
  // earlier it would make the type "application/octet-stream".
  EXPECT_EQ(header(serveFile(get("/late"), "late"), "Content-Type"), "text/plain; charset=utf-8");
}

TEST_F(Responder, ConditionalRequests) {
  write("doc.txt", "content", kMtime, 700000000);  // sub-second part is ignored
  // One second is the smallest step an HTTP date can express, so these are the nearest dates on
  // either side of the file's time.
  const std::string before = http::formatHttpDate(kMtime - 1);
  const std::string after = http::formatHttpDate(kMtime + 1);
  struct Case {
    std::vector<http::Header> headers;
    int status;
  };
  // If-Match is weighed first and hides If-Unmodified-Since; then If-None-Match, which hides
  // If-Modified-Since; Range comes last. No listed tag ever matches here, only "*" does. The comma
  // inside the quotes of "\"a,b\", *" does not split the list. The file's extra 0.7 s must not
  // count: with kMtimeText it would turn If-Unmodified-Since into 412 and If-Modified-Since into
  // 200.
  const Case cases[] = {
      {{}, 200},
      {{{"If-Match", "*"}}, 200},
      {{{"If-Match", "\"abc\""}}, 412},
      {{{"If-Match", "W/\"abc\""}}, 412},
      {{{"If-Match", "\"a,b\", *"}}, 200},
      {{{"If-Match", "\"abc\""}, {"if-match", "*"}}, 200},  // list split over two fields
      {{{"If-Match", "garbage"}}, 412},
      {{{"If-Unmodified-Since", kMtimeText}}, 200},
      {{{"If-Unmodified-Since", after}}, 200},
      {{{"If-Unmodified-Since", before}}, 412},
      {{{"If-Unmodified-Since", "not a date"}}, 200},
      {{{"If-Match", "*"}, {"If-Unmodified-Since", before}}, 200},  // If-Match takes precedence
      {{{"If-None-Match", "*"}}, 304},
      {{{"If-None-Match", "\"abc\", W/\"def\""}}, 200},
      {{{"If-Modified-Since", kMtimeText}}, 304},
      {{{"If-Modified-Since", after}}, 304},
      {{{"If-Modified-Since", before}}, 200},
      {{{"if-modified-since", "Tuesday, 14-Nov-23 22:13:20 GMT"}}, 304},
      {{{"If-Modified-Since", "Tue Nov 14 22:13:20 2023"}}, 304},
      {{{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20"}}, 200},  // unparsable: ignored
      {{{"If-None-Match", "\"abc\""}, {"If-Modified-Since", kMtimeText}}, 200},  // INM first
      {{{"If-Match", "\"abc\""}, {"If-None-Match", "*"}}, 412},
      {{{"If-Unmodified-Since", before}, {"If-None-Match", "*"}}, 412},
      {{{"If-None-Match", "*"}, {"Range", "bytes=0-1"}}, 304},
      {{{"If-Match", "\"x\""}, {"Range", "bytes=0-1"}}, 412},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const http::Header& h : c.headers) {
      label += h.name + ": " + h.value + "; ";
    }
    const http::Response r = serveFile(get("/doc.txt", c.headers), "doc.txt");
    EXPECT_EQ(r.status, c.status) << label;
    // Both answers carry Last-Modified alone, even where the request also had a Range.
    if (c.status == 304 || c.status == 412) {
      EXPECT_EQ(headerNames(r), std::vector<std::string>{"Last-Modified"}) << label;
      EXPECT_EQ(header(r, "Last-Modified"), kMtimeText);
      EXPECT_TRUE(r.body.empty()) << label;
    } else {
      EXPECT_EQ(body(r), "content") << label;
    }
  }
}

class RangeRequests : public Responder {
 protected:
  void SetUp() override {
    // This override replaces the base version, so the directory mode is only set if it is called
    // here.
    Responder::SetUp();
    // The name has no extension, so its type comes from sniffing the content.
    write("digits", kBytes);
  }
  static http::Response ask(const std::vector<http::Header>& headers) {
    return serveFile(get("/digits", headers), "digits");
  }
  // Offsets 0 to 9 hold the digits and 10 to 19 the letters a to j, so a range off by one shows up
  // in the text. The view covers a string literal, which is why data() can serve as a C string in
  // the table below.
  static constexpr std::string_view kBytes = "0123456789abcdefghij";  // 20 bytes, sniffed as text
};

TEST_F(RangeRequests, SingleRanges) {
  struct Case {
    const char* range;
    const char* contentRange;
    const char* bytes;
  };
  // "-3" starts at 20 - 3 = 17, and "18-100" is cut to the last offset, 19. In "30-40,0-0" the
  // first range lies past the end and is dropped; the one left is sent as a plain single range,
  // not as multipart.
  const Case cases[] = {
      {"bytes=2-5", "bytes 2-5/20", "2345"},          {"bytes=-3", "bytes 17-19/20", "hij"},
      {"bytes=15-", "bytes 15-19/20", "fghij"},       {"bytes=18-100", "bytes 18-19/20", "ij"},
      {"bytes=-100", "bytes 0-19/20", kBytes.data()}, {"bytes=30-40,0-0", "bytes 0-0/20", "0"},
  };
  for (const Case& c : cases) {
    const http::Response r = ask({{"Range", c.range}});
    EXPECT_EQ(r.status, 206) << c.range;
    EXPECT_EQ(headerNames(r), (std::vector<std::string>{"Last-Modified", "Accept-Ranges",
                                                        "Content-Type", "Content-Range"}));
    EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(header(r, "Content-Range"), c.contentRange) << c.range;
    ASSERT_EQ(r.body.size(), 1u);
    EXPECT_TRUE(r.body[0].fromFile);
    EXPECT_EQ(body(r), c.bytes) << c.range;
  }
}

TEST_F(RangeRequests, MultipleRangesAsMultipartByteranges) {
  const http::Response r = ask({{"Range", "bytes=0-1, 5-6,-2"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(headerNames(r),
            (std::vector<std::string>{"Last-Modified", "Accept-Ranges", "Content-Type"}));
  const std::string type = header(r, "Content-Type").value_or("");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  // The boundary changes from answer to answer, so it is taken from the header and used to build
  // the expected body.
  const std::string b = type.substr(prefix.size());
  EXPECT_GE(b.size(), 16u);
  const std::string part = "Content-Type: text/plain; charset=utf-8\r\nContent-Range: bytes ";
  // The line break before each later delimiter belongs to the delimiter and not to the part's
  // data. The final one ends in "--".
  EXPECT_EQ(body(r), "--" + b + "\r\n" + part + "0-1/20\r\n\r\n01" + "\r\n--" + b + "\r\n" + part +
                         "5-6/20\r\n\r\n56" + "\r\n--" + b + "\r\n" + part + "18-19/20\r\n\r\nij" +
                         "\r\n--" + b + "--\r\n");
  // Text parts around spans of the file, never the file's bytes copied into memory.
  ASSERT_EQ(r.body.size(), 7u);
  // Three ranges make seven pieces: a text head before each span, then the closing delimiter. Text
  // sits at even indexes and spans at odd ones, so index 3 is the second range, 5-6.
  for (std::size_t i = 0; i < r.body.size(); ++i) {
    EXPECT_EQ(r.body[i].fromFile, i % 2 == 1) << i;
  }
  EXPECT_EQ(r.body[3].offset, 5u);
  EXPECT_EQ(r.body[3].length, 2u);
  // Boundaries differ between answers.
  EXPECT_NE(header(ask({{"Range", "bytes=0-1,5-6"}}), "Content-Type"), type);
}

TEST_F(RangeRequests, WholeFileAnswers) {
  const std::string before = http::formatHttpDate(kMtime - 1);
  // None of these is an error: the Range is set aside and the file goes out with 200. The first
  // asks for 16 + 15 = 31 bytes of 20. For If-Range, a date one second early, a tag of either
  // strength and an unparsable value all fail to match.
  const std::vector<std::vector<http::Header>> cases = {
      {{"Range", "bytes=0-15,5-19"}},  // together more than the file
      {{"Range", "items=0-5"}},        // a unit we do not serve
      {{"Range", "bytes=0-1"}, {"If-Range", before}},
      {{"Range", "bytes=0-1"}, {"If-Range", "\"tag\""}},
      {{"Range", "bytes=0-1"}, {"If-Range", "W/\"tag\""}},
      {{"Range", "bytes=0-1"}, {"If-Range", "soon"}},
  };
  for (const auto& headers : cases) {
    const http::Response r = ask(headers);
    EXPECT_EQ(r.status, 200) << headers[0].value;
    EXPECT_FALSE(header(r, "Content-Range").has_value());
    EXPECT_EQ(body(r), kBytes);
  }
  // If-Range with the exact modification time honours the range.
  const http::Response r = ask({{"Range", "bytes=0-1"}, {"If-Range", kMtimeText}});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(body(r), "01");
  // GET and HEAD get ranges (HEAD answers with GET's head); other methods the whole file.
  http::ParsedRequest head = get("/digits", {{"Range", "bytes=0-1"}});
  // Changed after parsing, because get writes a GET request line.
  head->method = "HEAD";
  EXPECT_EQ(serveFile(head, "digits").status, 206);
  http::ParsedRequest post = get("/digits", {{"Range", "bytes=0-1"}});
  post->method = "POST";
  EXPECT_EQ(serveFile(post, "digits").status, 200);
}

TEST_F(RangeRequests, UnsatisfiableAndMalformed) {
  // The last two lack "bytes=" and count as malformed, unlike "items=0-5" above, which names
  // another unit and gets the whole file.
  for (const char* range : {"bytes=20-", "bytes=100-200", "bytes=-0", "bytes=5-1", "bytes=x-",
                            "bytes=", "bytes 0-1", "0-5"}) {
    const http::Response r = ask({{"Range", range}});
    EXPECT_EQ(r.status, 416) << range;
    // The "*" stands in place of a range, and the 20 still tells the client the file's size.
    EXPECT_EQ(header(r, "Content-Range"), "bytes */20") << range;
    EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(body(r), "416 Range Not Satisfiable\n");
  }
  write("empty", "");
  // In an empty file offset 0 is already past the end, so "0-" cannot be met, while the suffix
  // form "-5" yields the whole, empty file.
  EXPECT_EQ(serveFile(get("/empty", {{"Range", "bytes=0-"}}), "empty").status, 416);
  const http::Response whole = serveFile(get("/empty", {{"Range", "bytes=-5"}}), "empty");
  EXPECT_EQ(whole.status, 200);
  // An empty file gives no body parts at all, not one span of length zero.
  EXPECT_TRUE(whole.body.empty());
}

}  // namespace
}  // namespace quenzel::files
