/*
 * Checks the opening handshake: which requests are refused and how, the reply to an accepted one,
 * and the comparison of Origin with Host. Tests start from goodFields, change it with setField or
 * by appending, and let request turn the list into request text and parse it, so the functions
 * under test see what a real parse yields. checkHandshake returns a response only for a refusal,
 * so an empty result means the request passed.
 */
#include "websocket/handshake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "tests/http/parsed_request.h"

namespace quenzel::websocket {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The baseline that passes every check. It has no Origin, so the origin check passes whatever Host
// says, and a test that changes one field knows which check answers.
Fields goodFields() {
  return {{"Host", "127.0.0.1:8080"},
          {"Connection", "Upgrade"},
          {"Upgrade", "websocket"},
          {"Sec-WebSocket-Version", "13"},
          {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
}

bool sameName(const std::string& a, const std::string& b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has. The
  // casts keep negative char values away from tolower, where they are undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Replaces every field of that name by one with the value; an empty value removes them (but an
// empty key is sent as such).
void setField(Fields& fields, const std::string& name, const std::string& value) {
  for (auto it = fields.begin(); it != fields.end();) {
    // erase returns the iterator after the removed field, so the loop header has no increment;
    // advancing there as well would skip a field.
    it = sameName(it->first, name) ? fields.erase(it) : it + 1;
  }
  // The new field goes to the end of the list, whatever place the old one had. Unlike the removal
  // above, this test for the key's name is case-sensitive.
  if (!value.empty() || name == "Sec-WebSocket-Key") {
    fields.emplace_back(name, value);
  }
}

http::ParsedRequest request(const Fields& fields, std::string_view method = "GET") {
  std::string lines;
  for (const auto& [name, value] : fields) {
    // Values are written as they are, so a key of two blanks reaches the parser as blanks, and
    // repeated names stay separate lines in list order.
    lines += name + ": " + value + "\r\n";
  }
  return http::ParsedRequest(http::headText(method, "/ws/a.md", lines));
}

std::string bodyOf(const http::Response& res) {
  std::string s;
  for (const auto& part : res.body) {
    s += part.text;
  }
  return s;
}

TEST(Handshake, AcceptsAGoodRequest) {
  EXPECT_FALSE(checkHandshake(request(goodFields()).get()).has_value());
}

TEST(Handshake, AcceptValueOfTheRfcSample) {
  // The value is the Base64 form of a 20-byte SHA-1 digest, hence 28 characters with one padding
  // sign.
  EXPECT_EQ(acceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(Handshake, SwitchingProtocolsBytes) {
  EXPECT_EQ(switchingProtocols("dGhlIHNhbXBsZSBub25jZQ=="),
            "HTTP/1.1 101 Switching Protocols\r\n"
            "Upgrade: websocket\r\n"
            "Connection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
            "\r\n");
}

// Each row breaks one check of a request that passes the earlier ones; rows are in check order,
// and some rows break a later check too, to show the earlier one answers.
TEST(Handshake, RefusalsInCheckOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> set;  // header name, value ("" removes)
    std::string method;
    int status;
    std::string body;
  };
  // The rows with two faults fix the order: Connection and Upgrade come before the method (400 for
  // a POST without either), the method before the version (405), the version before the origin
  // (400), and the origin before the key (403).
  const Case cases[] = {
      {"no Connection", {{"Connection", ""}}, "GET", 400, "Bad Request\n"},
      {"Connection without upgrade", {{"Connection", "keep-alive"}}, "GET", 400, "Bad Request\n"},
      {"no Connection, POST", {{"Connection", ""}}, "POST", 400, "Bad Request\n"},
      {"no Upgrade", {{"Upgrade", ""}}, "GET", 400, "Bad Request\n"},
      {"Upgrade other", {{"Upgrade", "h2c"}}, "GET", 400, "Bad Request\n"},
      {"no Upgrade, POST", {{"Upgrade", ""}}, "POST", 400, "Bad Request\n"},
      {"POST", {}, "POST", 405, "Method Not Allowed\n"},
      {"lower-case get", {}, "get", 405, "Method Not Allowed\n"},
      {"POST, bad version", {{"Sec-WebSocket-Version", "8"}}, "POST", 405, "Method Not Allowed\n"},
      {"version 8", {{"Sec-WebSocket-Version", "8"}}, "GET", 400, "Bad Request\n"},
      {"no version", {{"Sec-WebSocket-Version", ""}}, "GET", 400, "Bad Request\n"},
      {"version 8, foreign origin",
       {{"Sec-WebSocket-Version", "8"}, {"Origin", "http://evil.example"}},
       "GET",
       400,
       "Bad Request\n"},
      {"foreign origin", {{"Origin", "http://localhost:8080"}}, "GET", 403, "Forbidden\n"},
      {"foreign origin, no key",
       {{"Origin", "http://localhost:8080"}, {"Sec-WebSocket-Key", ""}},
       "GET",
       403,
       "Forbidden\n"},
      {"blank key", {{"Sec-WebSocket-Key", "  "}}, "GET", 400, "Bad Request\n"},
      {"empty key", {{"Sec-WebSocket-Key", ""}}, "GET", 400, "Bad Request\n"},
  };
  for (const Case& c : cases) {
    Fields fields = goodFields();
    for (const auto& [name, value] : c.set) {
      setField(fields, name, value);
    }
    std::optional<http::Response> res = checkHandshake(request(fields, c.method).get());
    // ASSERT rather than EXPECT, here and for the header count: the lines below dereference res
    // and index its headers, which must not happen when they are absent.
    ASSERT_TRUE(res.has_value()) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    ASSERT_EQ(res->headers.size(), 3u) << c.what;
    // The name is compared exactly, with a lower-case s in "Websocket", unlike the spelling in the
    // request. All refusals carry this header, not just those about the version.
    EXPECT_EQ(res->headers[0].name, "Sec-Websocket-Version");
    EXPECT_EQ(res->headers[0].value, "13");
    EXPECT_EQ(res->headers[1].name, "Content-Type");
    EXPECT_EQ(res->headers[1].value, "text/plain; charset=utf-8");
    EXPECT_EQ(res->headers[2].name, "X-Content-Type-Options");
    EXPECT_EQ(res->headers[2].value, "nosniff");
    EXPECT_EQ(bodyOf(*res), c.body) << c.what;
  }
}

// Only a blank key is refused. 52 letters are no encoding of a 16-byte nonce, yet they pass, and
// handshakeKey returns them unchanged.
TEST(Handshake, KeyWithAnyContentPasses) {
  Fields fields = goodFields();
  setField(fields, "Sec-WebSocket-Key", std::string(52, 'k'));
  const http::ParsedRequest r = request(fields);
  EXPECT_FALSE(checkHandshake(r.get()).has_value());
  EXPECT_EQ(handshakeKey(r.get()), std::string(52, 'k'));
}

TEST(Handshake, SameOrigin) {
  struct Case {
    const char* origin;  // nullptr: no Origin header
    const char* host;
    bool passes;
  };
  const Case cases[] = {
      {nullptr, "127.0.0.1:8080", true},
      {nullptr, "anything", true},
      {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
      {"https://127.0.0.1:8080", "127.0.0.1:8080", true},  // the scheme is not compared
      {"http://127.0.0.1:8080/some/page?q#f", "127.0.0.1:8080", true},
      {"http://user:pw@127.0.0.1:8080", "127.0.0.1:8080", true},
      {"http://localhost:8080", "127.0.0.1:8080", false},
      {"http://LocalHost:8080", "localhost:8080", true},
      {"http://localhost:8080", "LOCALHOST:8080", true},
      {"http://127.0.0.1", "127.0.0.1:8080", false},  // the port as written
      {"http://127.0.0.1:80", "127.0.0.1", false},
      {"http://127.0.0.1:08080", "127.0.0.1:8080", false},
      {"http://[::1]:8080", "[::1]:8080", true},
      {"http://[::1]:8080", "[::1]:8081", false},
      {"null", "127.0.0.1:8080", false},
      {"null", "", false},
      {"http://127.0.0.1:8080x", "127.0.0.1:8080x", false},  // unparsable port
      {"http://127.0.0.1:80 80", "127.0.0.1:80 80", false},
      {"http://exa%zzmple", "exa%zzmple", false},
      {"http://[::1:8080", "[::1:8080", false},
      {"127.0.0.1:8080", "127.0.0.1:8080", false},  // no scheme: a colon in the first segment
      {"", "127.0.0.1:8080", false},
  };
  for (const Case& c : cases) {
    Fields fields = goodFields();
    setField(fields, "Host", c.host);
    if (c.origin != nullptr) {
      // Appended directly, because setField would drop an empty value and the last row needs an
      // Origin field that is present but empty.
      fields.emplace_back("Origin", c.origin);
    }
    EXPECT_EQ(isSameOrigin(request(fields).get()), c.passes)
        << (c.origin ? c.origin : "(none)") << " vs " << c.host;
  }
  // A control byte never reaches a request (the parser refuses it), nor passes as a URL.
  EXPECT_FALSE(originHost("http://a\x01.b").has_value());
}

TEST(Handshake, OnlyTheFirstOriginCounts) {
  Fields fields = goodFields();
  fields.emplace_back("Origin", "http://127.0.0.1:8080");
  fields.emplace_back("Origin", "http://evil.example");
  EXPECT_TRUE(isSameOrigin(request(fields).get()));
  // Swapping the last two fields puts the foreign origin first, so the same pair of headers now
  // fails.
  std::swap(fields[fields.size() - 1], fields[fields.size() - 2]);
  EXPECT_FALSE(isSameOrigin(request(fields).get()));
}

}  // namespace
}  // namespace quenzel::websocket
