// The request-head scanner, parser and body skipper, fed the way a connection feeds them:
// every split point of a request stream, a table of bad requests, the exact head limit.
#include "http/request_parser.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace quenzel::http {
namespace {

using namespace std::string_view_literals;

// What a connection would see of a stream: one line per request ("GET /a q=x v1 h2 body"),
// or the early answer that ends it ("431", "400").
class Driver {
 public:
  // Appends bytes and handles every request they complete.
  void feed(std::string_view bytes) {
    // Bytes that complete no request stay in buf_, so one call may finish a request that an
    // earlier one began, or handle several. Once end() has run, the loop is not entered and
    // further bytes change nothing in the log.
    buf_.append(bytes);
    while (!ended_) {
      if (!inBody_) {
        HeadScan scan = scanner_.scan(buf_);
        // The empty lines before a head go first, whatever the status is, so that scan.length
        // counts from the head's first byte, now at the front of buf_.
        buf_.erase(0, scan.skip);
        if (scan.status == HeadStatus::needMore) {
          return;
        }
        if (scan.status == HeadStatus::tooLarge) {
          end("431");
          return;
        }
        Request req;
        BodyFraming framing;
        ParseStatus st = parseHead(std::string_view(buf_).substr(0, scan.length), req, framing);
        if (st != ParseStatus::ok) {
          // A broken %-escape has a status of its own, and the log keeps it apart from the other
          // refusals.
          end(st == ParseStatus::badEscape ? "400 escape" : "400");
          return;
        }
        std::string line = std::string(req.method) + " " + req.path;
        if (req.hasQuery) {
          line += " q=" + std::string(req.rawQuery);
        }
        // A GET of /a.md?x=1 with one Host field reads "GET /a.md q=x=1 v1 h1 len0": minor
        // version, number of fields, then the body's framing.
        line += " v" + std::to_string(req.versionMinor) + " h" +
                std::to_string(std::distance(req.fields.begin(), req.fields.end()));
        line += framing.chunked ? " chunked" : " len" + std::to_string(framing.length);
        if (!keepsAlive(req)) {
          line += " close";
        }
        log_.push_back(line);
        buf_.erase(0, scan.length);  // the request's views point into it until here
        skipper_ = BodySkipper(framing);
        inBody_ = true;
      }
      // feed() returns how many of the bytes belong to the body. Those are dropped, and what
      // follows them stays as the start of the next head.
      buf_.erase(0, skipper_.feed(buf_));
      if (skipper_.failed()) {
        end("bad body");
        return;
      }
      // inBody_ stays true, so the next call goes on with the body instead of scanning its bytes
      // for a head.
      if (!skipper_.done()) {
        return;
      }
      inBody_ = false;
    }
  }
  const std::vector<std::string>& log() const { return log_; }
  const std::string& rest() const { return buf_; }

 private:
  void end(std::string what) {
    log_.push_back(std::move(what));
    ended_ = true;
  }
  std::string buf_;
  HeadScanner scanner_;
  // Replaced after each accepted head, before any byte is fed to it; this first value only fills
  // the member.
  BodySkipper skipper_{BodyFraming{}};
  bool inBody_ = false;
  bool ended_ = false;
  std::vector<std::string> log_;
};

// Six requests in a row, varied where a split could hurt: empty lines before the first head, a
// body by length, chunks with an extension and a trailer, bare LF line ends, an absolute-form
// target. Chunk sizes are hexadecimal, so "A" announces the ten digits after it.
const std::string_view kStream =
    "\r\n\nGET /a.md?x=1 HTTP/1.1\r\nHost: h\r\n\r\n"
    "POST /up HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world"
    "PUT /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
    "5;ext=1\r\nhello\r\nA\r\n0123456789\r\n0\r\nTrailer: t\r\n\r\n"
    "GET /lf%20x HTTP/1.0\nConnection: keep-alive\n\n"
    "POST /chunk2 HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n3\nabc\n0\n\n"
    "GET http://example.test/abs/p?y HTTP/1.1\r\nConnection: close\r\n\r\n";

// One line per request of kStream. "/lf%20x" appears decoded, the HTTP/1.0 request stays open
// through its keep-alive field, and the last target is cut down to its path and query.
const std::vector<std::string> kStreamLog = {
    "GET /a.md q=x=1 v1 h1 len0", "POST /up v1 h1 len11",       "PUT /c v1 h1 chunked",
    "GET /lf x v0 h1 len0",       "POST /chunk2 v1 h1 chunked", "GET /abs/p q=y v1 h1 len0 close",
};

TEST(RequestStream, WholeAndAtEverySplitPoint) {
  Driver whole;
  whole.feed(kStream);
  EXPECT_EQ(whole.log(), kStreamLog);
  EXPECT_EQ(whole.rest(), "");
  // The cut runs from 0 to the full size, so an empty first piece and an empty second piece are
  // tried too.
  for (std::size_t cut = 0; cut <= kStream.size(); ++cut) {
    Driver d;
    d.feed(kStream.substr(0, cut));
    d.feed(kStream.substr(cut));
    ASSERT_EQ(d.log(), kStreamLog) << "cut at " << cut;
    ASSERT_EQ(d.rest(), "") << "cut at " << cut;
  }
  Driver bytes;
  for (char c : kStream) {
    bytes.feed(std::string_view(&c, 1));
  }
  EXPECT_EQ(bytes.log(), kStreamLog);
}

TEST(RequestStream, DamagedStreamsGiveTheSameOutcomeWholeOrByteByByte) {
  // Damaged copies of the stream (bytes replaced by ones that matter to the grammar) must be
  // decided the same way however the bytes arrive.
  const std::string_view kBytes = std::string_view("\r\n :%0aZ;\t\0", 11);
  // A fixed seed damages the stream the same way in each run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so the lowest eight are
    // dropped.
    return seed >> 8;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string damaged(kStream);
    for (int k = 0; k < 3; ++k) {
      // Positions may coincide and a byte may be replaced by itself, so a round changes at most
      // three bytes.
      damaged[next() % damaged.size()] = kBytes[next() % kBytes.size()];
    }
    Driver whole;
    whole.feed(damaged);
    Driver bytes;
    for (char c : damaged) {
      bytes.feed(std::string_view(&c, 1));
    }
    // No outcome is written down for the damaged text; the two ways of feeding it check one
    // another.
    ASSERT_EQ(whole.log(), bytes.log()) << damaged;
  }
}

TEST(RequestStream, IncompleteHeadWaits) {
  Driver d;
  // Everything but the last LF of the empty line: a lone CR there must not end the head.
  d.feed("GET / HTTP/1.1\r\nHost: x\r\n\r");
  EXPECT_TRUE(d.log().empty());
  d.feed("\n");
  EXPECT_EQ(d.log().size(), 1u);
}

TEST(BadRequests, Table) {
  // One request per line and what it ends in; "ok" lines show the request that was accepted.
  struct Case {
    std::string_view request;
    // The lines of Driver's log joined by "\n", so a request whose head is accepted but whose body
    // is broken shows both: "GET / v1 h1 chunked\nbad body".
    std::string_view outcome;
  };
  // Entries with a NUL byte need the sv suffix, since a conversion from a plain literal would stop
  // at the NUL. In the "1\r\nxy" entry the chunk is "x", and "y" stands where its line end
  // belongs. A bad escape in the query is accepted because the query stays undecoded.
  const Case cases[] = {
      {"GET /a%zz.md HTTP/1.1\r\n\r\n", "400 escape"},
      {"GET /a%2 HTTP/1.1\r\n\r\n", "400 escape"},
      {"GET /a% HTTP/1.1\r\n\r\n", "400 escape"},
      {"GET /ok?q=%zz HTTP/1.1\r\n\r\n", "GET /ok q=q=%zz v1 h0 len0"},
      {"GET / HTTP/1.2\r\n\r\n", "400"},
      {"GET / HTTP/2.0\r\n\r\n", "400"},
      {"GET / http/1.1\r\n\r\n", "400"},
      {"GET /\r\n\r\n", "400"},
      {"GET  / HTTP/1.1\r\n\r\n", "400"},
      {"GET / HTTP/1.1 \r\n\r\n", "400"},
      {"G(T / HTTP/1.1\r\n\r\n", "400"},
      {" GET / HTTP/1.1\r\n\r\n", "400"},
      {"GET a.md HTTP/1.1\r\n\r\n", "400"},
      {"GET * HTTP/1.1\r\n\r\n", "400"},
      {"GET http:///x HTTP/1.1\r\n\r\n", "400"},
      {"GET /a\x01 HTTP/1.1\r\n\r\n", "400"},
      {"GET /a\rb HTTP/1.1\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nHost : x\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nHost\t: x\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nHost: x\r\n\tfolded\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\n: empty name\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nX: a\0b\r\n\r\n"sv, "400"},
      {"GET / HTTP/1.1\r\nX: a\vb\r\n\r\n", "400"},
      {"GET /\0 HTTP/1.1\r\n\r\n"sv, "400"},
      {"GET / HTTP/1.1\r\nX: \x7f\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nX:  \t spaced \t \r\nY:\r\n\r\n", "GET / v1 h2 len0"},
      {"GET / HTTP/1.1\r\nX: caf\xc3\xa9\r\n\r\n", "GET / v1 h1 len0"},
      {"GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nContent-Length: +1\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nContent-Length:\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nContent-Length: 1, 2\r\n\r\nx", "400"},
      {"GET / HTTP/1.1\r\nContent-Length: 1, 1\r\n\r\nx", "GET / v1 h1 len1"},
      {"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", "GET / v1 h2 len1"},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nTransfer-Encoding:\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", "400"},
      {"GET / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "GET / v1 h1 chunked\nbad body"},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n\r\n", "GET / v1 h1 chunked\nbad body"},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nxy\r\n",
       "GET / v1 h1 chunked\nbad body"},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1000000000000000\r\n",
       "GET / v1 h1 chunked\nbad body"},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", "GET / v1 h1 len0 close"},
      {"GET / HTTP/1.1\r\nConnection: Keep-Alive, CLOSE\r\n\r\n", "GET / v1 h1 len0 close"},
      {"GET / HTTP/1.0\r\n\r\n", "GET / v0 h0 len0 close"},
      {"GET / HTTP/1.0\r\nConnection: foo, keep-alive\r\n\r\n", "GET / v0 h1 len0"},
      {"\n\n\r\nGET / HTTP/1.1\n\n", "GET / v1 h0 len0"},
      {"\r\r\nGET / HTTP/1.1\n\n", "400"},
  };
  for (const Case& c : cases) {
    Driver d;
    d.feed(c.request);
    std::string joined;
    for (const std::string& line : d.log()) {
      joined += (joined.empty() ? "" : "\n") + line;
    }
    EXPECT_EQ(joined, c.outcome) << c.request;
  }
}

// A head of exactly n bytes: the request line, one field filling it up, the empty line.
std::string headOfSize(std::size_t n, std::string_view eol) {
  std::string head = "GET / HTTP/1.1";
  head += eol;
  head += "X-Fill: ";
  // n must be at least the size of the fixed parts, or the unsigned subtraction wraps. With CRLF
  // these take 28 bytes, 24 already in head and 4 for the two line ends to come, so the fill is n
  // - 28.
  std::size_t fill = n - head.size() - 2 * eol.size();
  head.append(fill, 'a');
  head += eol;
  head += eol;
  EXPECT_EQ(head.size(), n);
  return head;
}

TEST(HeadLimit, ExactAtEverySegmentation) {
  // 1048576 + 4096. Pinned as a number so that a change of the constant shows up here, as the
  // sizes below would simply follow it.
  ASSERT_EQ(kMaxHeadBytes, 1052672u);
  for (std::string_view eol : {std::string_view("\r\n"), std::string_view("\n")}) {
    for (std::size_t piece :
         {std::size_t{1} << 20, std::size_t{65536}, std::size_t{1000}, kMaxHeadBytes + 10}) {
      // With the largest piece, a head one byte over the limit arrives complete in a single feed
      // and must still be refused: the limit holds for finished heads as well as for growing ones.
      for (std::size_t size :
           {kMaxHeadBytes - 1, kMaxHeadBytes, kMaxHeadBytes + 1, kMaxHeadBytes + 60000}) {
        std::string head = headOfSize(size, eol);
        // A second request right behind the first shows that exactly the head's bytes were
        // consumed, and that nothing is handled after a 431.
        head += "GET /next HTTP/1.1\r\n\r\n";
        Driver d;
        for (std::size_t i = 0; i < head.size(); i += piece) {
          d.feed(std::string_view(head).substr(i, piece));
        }
        std::vector<std::string> want;
        if (size <= kMaxHeadBytes) {
          want = {"GET / v1 h1 len0", "GET /next v1 h0 len0"};
        } else {
          want = {"431"};
        }
        EXPECT_EQ(d.log(), want) << "size " << size << " piece " << piece << " eol " << eol.size();
      }
    }
  }
}

TEST(HeadLimit, EndlessHeadStopsAtTheLimit) {
  HeadScanner s;
  std::string data(kMaxHeadBytes - 1, 'a');
  // One byte below the limit the head could still end in time. At the limit without an end it no
  // longer can, so the scanner gives up there, although a finished head of that same size is
  // accepted.
  EXPECT_EQ(s.scan(data).status, HeadStatus::needMore);
  data.push_back('a');
  EXPECT_EQ(s.scan(data).status, HeadStatus::tooLarge);
}

TEST(HeadLimit, LeadingEmptyLinesDoNotCount) {
  std::string stream(5000, '\n');
  stream += headOfSize(kMaxHeadBytes, "\r\n");
  Driver d;
  d.feed(stream);
  EXPECT_EQ(d.log(), std::vector<std::string>{"GET / v1 h1 len0"});
}

TEST(ParseHead, FieldsAndTarget) {
  Request r;
  BodyFraming f;
  // The request's views point into the literal, which lives as long as the program, so they may be
  // read after the call.
  ASSERT_EQ(parseHead("GET /d%25b.md?a=%zz&b HTTP/1.1\r\nHost:  x:8080 \r\nA-B:c\r\n\r\n", r, f),
            ParseStatus::ok);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/d%25b.md?a=%zz&b");
  EXPECT_EQ(r.rawPath, "/d%25b.md");
  // Decoded once: %25 becomes "%", and the "%b" this leaves is not taken for another escape.
  EXPECT_EQ(r.path, "/d%b.md");
  EXPECT_TRUE(r.hasQuery);
  EXPECT_EQ(r.rawQuery, "a=%zz&b");
  EXPECT_EQ(r.authority, "");
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  for (const Field& field : r.fields) {
    fields.emplace_back(field.name, field.value);
  }
  EXPECT_EQ(fields, (std::vector<std::pair<std::string_view, std::string_view>>{{"Host", "x:8080"},
                                                                                {"A-B", "c"}}));

  Request a;
  // The scheme matches in any letter case, and a target without a path gets "/" while its query is
  // kept.
  ASSERT_EQ(parseHead("GET HTTP://h:1?x HTTP/1.1\r\n\r\n", a, f), ParseStatus::ok);
  EXPECT_EQ(a.path, "/");
  EXPECT_EQ(a.rawQuery, "x");
  EXPECT_EQ(a.authority, "h:1");
}

TEST(BodySkipper, LargeContentLengthInPieces) {
  // More than a signed 32-bit count can hold. 2861 whole pieces of 1048576 bytes make
  // 2,999,975,936, so the last call must take just 24,064 bytes of its piece.
  BodySkipper s(BodyFraming{false, 3'000'000'000ull});
  std::string piece(1 << 20, 'x');
  std::uint64_t fed = 0;
  while (!s.done()) {
    fed += s.feed(piece);
  }
  EXPECT_EQ(fed, 3'000'000'000ull);
  // A finished skipper takes nothing, which leaves the next request's bytes to the scanner.
  EXPECT_EQ(s.feed("next"), 0u);
}

}  // namespace
}  // namespace quenzel::http

namespace quenzel::http {
namespace {

TEST(NamesItsHost, OneHostOnHttp11NoneNeededOnHttp10) {
  struct Case {
    const char* head;
    bool ok;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nhost: a\r\n\r\n", true},
      {"GET / HTTP/1.1\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", false},
      {"GET / HTTP/1.0\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    Request req;
    BodyFraming framing;
    // Each of these heads parses, even without a Host or with two: that rule belongs to
    // namesItsHost, not to parseHead.
    ASSERT_EQ(parseHead(c.head, req, framing), ParseStatus::ok) << c.head;
    EXPECT_EQ(namesItsHost(req), c.ok) << c.head;
  }
}

}  // namespace
}  // namespace quenzel::http
