// The response head: field order and the server's own fields; the request's field look-ups.
#include "http/wire.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/http/parsed_request.h"

namespace quenzel::http {
namespace {

// Compares whole heads byte for byte, so a change in field order, spacing or the closing blank
// line fails here. The handler's fields come first in the order added, then Date, Content-Length
// and, unless the argument is ConnectionField::none, Connection.
TEST(ResponseHead, HandlerFieldsInOrderThenDateLengthConnection) {
  Response r = notFound();
  std::string out;
  writeResponseHead(out, r, "D", ConnectionField::none);
  EXPECT_EQ(out,
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\nDate: D\r\nContent-Length: 19\r\n\r\n");

  // No body parts at all: the length is still written, as 0.
  Response e;
  e.status = 405;
  out.clear();
  writeResponseHead(out, e, "D", ConnectionField::close);
  EXPECT_EQ(out,
            "HTTP/1.1 405 Method Not Allowed\r\nDate: D\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");

  Response f;
  f.addHeader("Location", "/a.md");
  f.status = 301;
  f.addText("ab");
  // The length sums text and file parts: 2 bytes of "ab" plus a span of 1000 gives 1002; the 10
  // adds nothing to it.
  f.addFileSpan(10, 1000);
  out.clear();
  writeResponseHead(out, f, "D", ConnectionField::keepAlive);
  EXPECT_EQ(out,
            "HTTP/1.1 301 Moved Permanently\r\nLocation: /a.md\r\nDate: D\r\n"
            "Content-Length: 1002\r\nConnection: keep-alive\r\n\r\n");
}

// The 405 above has an empty body too yet gets Content-Length: 0, so it is the 304 status that
// drops the field.
TEST(ResponseHead, NoLengthWithoutBodyAndNoLineBreaksFromFields) {
  Response r;
  r.status = 304;
  // CR and LF each become one space, hence the two spaces expected below; left in, they would let
  // a value start a header line of its own.
  r.addHeader("Last-Modified", "x\r\nSet-Cookie: y");
  std::string out;
  writeResponseHead(out, r, "D", ConnectionField::none);
  EXPECT_EQ(out, "HTTP/1.1 304 Not Modified\r\nLast-Modified: x  Set-Cookie: y\r\nDate: D\r\n\r\n");
}

TEST(PlainError, BytesAndReasonPhrases) {
  Response r = notFound();
  EXPECT_EQ(r.status, 404);
  // ASSERT rather than EXPECT, since the lines below index into the vector.
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0].value, "text/plain; charset=utf-8");
  EXPECT_EQ(r.headers[1].value, "nosniff");
  ASSERT_EQ(r.body.size(), 1u);
  EXPECT_EQ(r.body[0].text, "404 page not found\n");
  EXPECT_EQ(r.bodySize(), 19u);
  EXPECT_EQ(reasonPhrase(200), "OK");
  EXPECT_EQ(reasonPhrase(206), "Partial Content");
  EXPECT_EQ(reasonPhrase(412), "Precondition Failed");
  EXPECT_EQ(reasonPhrase(416), "Range Not Satisfiable");
  EXPECT_EQ(reasonPhrase(431), "Request Header Fields Too Large");
  // A status without a known phrase gives an empty string.
  EXPECT_EQ(reasonPhrase(599), "");
}

TEST(Request, FieldLookUpIgnoresCaseAndReadsEveryLine) {
  ParsedRequest r(headText("GET", "/", "Host: a\r\nX-Two: 1\r\nx-two:  2 \r\nX-Twofold: 3\r\n"));
  r->vars = {{"path", "a.md"}};
  EXPECT_EQ(r->header("host"), "a");
  EXPECT_EQ(r->header("X-TWO"), "1");
  EXPECT_EQ(r->findHeader("x-Two"), "1");
  // A name that is only a prefix of a field's name must not match; X-Twofold checks the opposite
  // direction in headerList below.
  EXPECT_EQ(r->findHeader("X-Tw"), std::nullopt);
  EXPECT_EQ(r->findHeader("Origin"), std::nullopt);
  // header gives "" for an absent field, so only findHeader can tell absent from empty.
  EXPECT_EQ(r->header("Origin"), "");
  // Values of repeated lines are joined by a comma in order of arrival, each stripped of
  // surrounding blanks.
  EXPECT_EQ(r->headerList("x-two"), "1,2");
  EXPECT_EQ(r->headerList("Origin"), "");
  EXPECT_EQ(r->var("path"), "a.md");
  // Unlike field names, variable names are case-sensitive.
  EXPECT_EQ(r->var("Path"), "");
  EXPECT_TRUE(equalsIgnoreCase("Keep-Alive", "keep-alive"));
  EXPECT_FALSE(equalsIgnoreCase("keep-alive", "keep-aliv"));
  // '[' and '{' differ only in the bit that separates upper from lower case letters, so folding by
  // that bit alone would wrongly match them.
  EXPECT_FALSE(equalsIgnoreCase("[", "{"));
}

TEST(Request, TokensOverEveryLineAndCommaList) {
  struct Case {
    const char* lines;
    bool has;
  };
  const Case cases[] = {
      {"Connection: Upgrade\r\n", true},
      {"connection: UPGRADE\r\n", true},
      {"Connection: keep-alive, Upgrade\r\n", true},
      {"Connection: keep-alive,\tupgrade\t\r\n", true},
      {"Connection: keep-alive\r\nConnection: upgrade\r\n", true},
      {"Connection: ,,upgrade,\r\n", true},
      {"Connection: keep-alive\r\n", false},
      {"Connection: upgrades\r\n", false},
      {"Connection: up grade\r\n", false},
      {"Connection: keep-alive upgrade\r\n", false},
      {"Connection:\r\n", false},
      {"Connections: upgrade\r\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // The extra field carries the token in every case, so a look-up that ignored the field name
    // would fail the false ones.
    ParsedRequest r(headText("GET", "/", std::string(c.lines) + "Other: upgrade\r\n"));
    EXPECT_EQ(r->hasToken("Connection", "upgrade"), c.has) << c.lines;
  }
}

TEST(Request, HeldBytesCountTheDecodedPathAndTheVariables) {
  const std::string longName(1000, 'n');
  ParsedRequest r(headText("GET", "/" + longName));
  const std::size_t path = r->heldBytes();
  // The slash and 1000 letters make 1001 bytes; a lower bound leaves room for spare string
  // capacity.
  EXPECT_GE(path, 1001u);
  r->vars.emplace_back("path", longName);
  EXPECT_GE(r->heldBytes(), path + 1000);
  ParsedRequest small(headText("GET", "/a.md", std::string(100000, 'x') + ":\r\n"));
  EXPECT_LT(small->heldBytes(), 64u);  // the fields are read in place: nothing of their own
}

}  // namespace
}  // namespace quenzel::http
