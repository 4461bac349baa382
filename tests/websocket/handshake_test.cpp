/*
 * Checks the server side of the WebSocket opening handshake. Most tests start from goodRequest,
 * which passes every check, and change single headers through setHeader, so that a refusal can be
 * traced to that change. checkHandshake returns nothing for an acceptable request and a complete
 * HTTP response for a refused one. The header token search, the origin comparison and the accept
 * value are also tested on their own.
 */
#include "websocket/handshake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace quenzel::websocket {
namespace {

// There is no Origin header here, so the tests that need one add it. The Host value is what those
// origins are compared with.
http::Request goodRequest() {
  http::Request r;
  r.method = "GET";
  r.target = "/ws/a.md";
  r.headers = {{"Host", "127.0.0.1:8080"},
               {"Connection", "Upgrade"},
               {"Upgrade", "websocket"},
               {"Sec-WebSocket-Version", "13"},
               {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  return r;
}

// The sizes are compared first because std::equal takes no end for b and would read past a shorter
// one.
bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: std::tolower is undefined for a negative char.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Replaces every header of that name, whatever its case, with one at the end of the list. An empty
// value just removes the header, except for Sec-WebSocket-Key, which is added back empty, so that
// a key that is present but empty can be tested.
void setHeader(http::Request& r, const std::string& name, const std::string& value) {
  for (auto it = r.headers.begin(); it != r.headers.end();) {
    it = sameName(it->name, name) ? r.headers.erase(it) : it + 1;
  }
  if (!value.empty() || name == "Sec-WebSocket-Key") {
    r.headers.push_back({name, value});
  }
}

std::string bodyOf(const http::Response& res) {
  std::string s;
  for (const auto& part : res.body) {
    s += part.text;
  }
  return s;
}

TEST(Handshake, AcceptsAGoodRequest) {
  // No value means that the request was not refused.
  EXPECT_FALSE(checkHandshake(goodRequest()).has_value());
}

TEST(Handshake, AcceptValueOfTheRfcSample) {
  EXPECT_EQ(acceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(Handshake, SwitchingProtocolsBytes) {
  // The argument is the client's key, not the accept value computed from it. The comparison covers
  // the empty line that ends the headers.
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
    http::Request r = goodRequest();
    r.method = c.method;
    for (const auto& [name, value] : c.set) {
      setHeader(r, name, value);
    }
    std::optional<http::Response> res = checkHandshake(r);
    // Stops the test here when there is no response, as reading through an empty optional is
    // undefined.
    ASSERT_TRUE(res.has_value()) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    // Every refusal carries the same three headers in this order, including the supported version
    // when the version was not the cause. The count must hold before the entries are indexed.
    ASSERT_EQ(res->headers.size(), 3u) << c.what;
    EXPECT_EQ(res->headers[0].name, "Sec-Websocket-Version");
    EXPECT_EQ(res->headers[0].value, "13");
    EXPECT_EQ(res->headers[1].name, "Content-Type");
    EXPECT_EQ(res->headers[1].value, "text/plain; charset=utf-8");
    EXPECT_EQ(res->headers[2].name, "X-Content-Type-Options");
    EXPECT_EQ(res->headers[2].value, "nosniff");
    EXPECT_EQ(bodyOf(*res), c.body) << c.what;
  }
}

TEST(Handshake, KeyWithAnyContentPasses) {
  http::Request r = goodRequest();
  // A usual key is 24 characters long; this one has 52. Only a blank key is refused, and
  // handshakeKey gives the value back unchanged.
  setHeader(r, "Sec-WebSocket-Key", std::string(52, 'k'));
  EXPECT_FALSE(checkHandshake(r).has_value());
  EXPECT_EQ(handshakeKey(r), std::string(52, 'k'));
}

TEST(Handshake, TokensOverEveryLineAndCommaList) {
  struct Case {
    std::vector<std::string> values;
    bool has;
  };
  // A token must match a whole comma-separated element, ignoring case and the spaces or tabs
  // around it. Empty elements are skipped, so ",,upgrade," matches, while "keep-alive upgrade" is
  // one element and does not.
  const Case cases[] = {
      {{"Upgrade"}, true},
      {{"UPGRADE"}, true},
      {{"keep-alive, Upgrade"}, true},
      {{"keep-alive,\tupgrade\t"}, true},
      {{"keep-alive", "upgrade"}, true},
      {{",,upgrade,"}, true},
      {{"keep-alive"}, false},
      {{"upgrades"}, false},
      {{"up grade"}, false},
      {{"keep-alive upgrade"}, false},
      {{""}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    http::Request r;
    for (const std::string& v : c.values) {
      // One header line per value; the lower-case name shows that the lookup ignores the case of
      // names too.
      r.headers.push_back({"connection", v});
    }
    // The token under another name must not count, which the rows expecting false would reveal.
    r.headers.push_back({"Other", "upgrade"});
    EXPECT_EQ(headerHasToken(r, "Connection", "upgrade"), c.has)
        << (c.values.empty() ? "(none)" : c.values[0]);
  }
}

TEST(Handshake, SameOrigin) {
  struct Case {
    const char* origin;  // nullptr: no Origin header
    const char* host;
    bool passes;
  };
  // Only host and port are compared, without regard to case; user info, path, query and fragment
  // are dropped. Ports are compared as text with no default filled in, so ":80" differs from no
  // port and "08080" from "8080". An origin that does not parse fails even where its text equals
  // the host, but a request without the header passes.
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
      {"http://a\x01.b", "a\x01.b", false},
      {"", "127.0.0.1:8080", false},
  };
  for (const Case& c : cases) {
    http::Request r = goodRequest();
    // An empty host removes the header, so the second "null" row runs without any Host.
    setHeader(r, "Host", c.host);
    if (c.origin != nullptr) {
      // Added directly because setHeader would leave out an empty value, and an empty Origin must
      // fail where a missing one passes.
      r.headers.push_back({"Origin", c.origin});
    }
    EXPECT_EQ(isSameOrigin(r), c.passes) << (c.origin ? c.origin : "(none)") << " vs " << c.host;
  }
}

TEST(Handshake, OnlyTheFirstOriginCounts) {
  http::Request r = goodRequest();
  r.headers.push_back({"Origin", "http://127.0.0.1:8080"});
  r.headers.push_back({"Origin", "http://evil.example"});
  EXPECT_TRUE(isSameOrigin(r));
  // Swaps the two origins, so the foreign one now comes first and decides.
  std::swap(r.headers[r.headers.size() - 1], r.headers[r.headers.size() - 2]);
  EXPECT_FALSE(isSameOrigin(r));
}

}  // namespace
}  // namespace quenzel::websocket
