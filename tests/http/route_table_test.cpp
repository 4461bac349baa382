// The routing decision over the program's own route table and a few more shapes.
#include "http/route_table.h"

#include <gtest/gtest.h>

#include "http/path.h"

namespace quenzel::http {
namespace {

// Builds a request as the parser would: the raw target split and the path decoded.
Request makeRequest(std::string_view method, std::string_view target) {
  Request r;
  r.method = method;
  r.target = target;
  // Without a '?' find gives npos, and substr(0, npos) takes the whole target, so that case needs
  // no branch of its own. For "/a.md?" hasQuery is true while rawQuery stays empty; the flag is
  // what tells a bare "?" from no query at all.
  std::size_t q = target.find('?');
  r.rawPath = target.substr(0, q);
  r.hasQuery = q != std::string_view::npos;
  if (r.hasQuery) {
    r.rawQuery = target.substr(q + 1);
  }
  // Decoding works on rawPath alone, so the query keeps its escapes and "/a%2Fb.md" gives the path
  // "/a/b.md" while rawPath still holds "%2F". EXPECT is used because the function returns a
  // value, and a fatal ASSERT needs a void function.
  EXPECT_TRUE(percentDecode(r.rawPath, r.path)) << target;
  return r;
}

// The program's routes as main registers them: the live-update route before the page route, so
// that "/ws/..." stays the live-update route although the page route takes the rest of a path.
class ProgramRoutes : public ::testing::Test {
 protected:
  // The checks pin the index that add returns to the registration order, since the table below
  // compares d.route with these constants. An empty method stands for every method. EXPECT is
  // needed here because a constructor cannot use ASSERT.
  ProgramRoutes() {
    EXPECT_EQ(table_.add("/", "GET"), kIndex);
    EXPECT_EQ(table_.add("/ws/{path...}", ""), kLive);
    EXPECT_EQ(table_.add("/{path...}", "GET"), kPage);
  }
  static constexpr std::size_t kIndex = 0;
  static constexpr std::size_t kLive = 1;
  static constexpr std::size_t kPage = 2;
  // Filler for rows that match no route. The loop reads c.route in matched rows only, so the value
  // is never compared.
  static constexpr std::size_t kNone = 99;
  RouteTable table_;
};

TEST_F(ProgramRoutes, Table) {
  struct Case {
    std::string_view method;
    std::string_view target;
    RouteOutcome outcome;
    std::size_t route;       // when matched
    std::string_view extra;  // the variable "path", the Location of a redirect, or the Allow list
  };
  // Paths are matched after one round of decoding: "/ws%25a.md" becomes "/ws%a.md", whose first
  // segment is not "ws", so it goes to the page route. "/ws" also lands there, because the
  // live-update variable needs at least one segment after "ws". Matching is case-sensitive for
  // both paths and methods, as the "/WS/a.md" and "get" rows show.
  const Case cases[] = {
      {"GET", "/", RouteOutcome::matched, kIndex, ""},
      {"GET", "/a.md", RouteOutcome::matched, kPage, "a.md"},
      {"GET", "/ws/a.md", RouteOutcome::matched, kLive, "a.md"},
      {"GET", "/ws", RouteOutcome::matched, kPage, "ws"},
      {"GET", "/wsx/a.md", RouteOutcome::matched, kPage, "wsx/a.md"},
      {"GET", "/WS/a.md", RouteOutcome::matched, kPage, "WS/a.md"},
      // The variable takes the rest of the path, one or more non-empty segments.
      {"GET", "/dir/b.md", RouteOutcome::matched, kPage, "dir/b.md"},
      {"GET", "/docs/img/d.png", RouteOutcome::matched, kPage, "docs/img/d.png"},
      {"GET", "/v1.2/notes.md", RouteOutcome::matched, kPage, "v1.2/notes.md"},
      {"GET", "/ws/docs/guide.md", RouteOutcome::matched, kLive, "docs/guide.md"},
      {"GET", "/ws/docs%25guide.md", RouteOutcome::matched, kLive, "docs%guide.md"},
      {"GET", "/ws/ws/a.md", RouteOutcome::matched, kLive, "ws/a.md"},
      {"GET", "/ws%25a.md", RouteOutcome::matched, kPage, "ws%a.md"},
      {"GET", "/dir%25b.md", RouteOutcome::matched, kPage, "dir%b.md"},
      {"GET", "/a%2Fb.md", RouteOutcome::matched, kPage, "a/b.md"},
      {"GET", "/a.md?x=1", RouteOutcome::matched, kPage, "a.md"},
      {"GET", "/a/b.md?x=/y", RouteOutcome::matched, kPage, "a/b.md"},
      {"GET", "/..%25secret.md", RouteOutcome::matched, kPage, "..%secret.md"},
      // A trailing "/" leaves an empty last segment: no route.
      {"GET", "/a.md/", RouteOutcome::notFound, kNone, ""},
      {"GET", "/dir/", RouteOutcome::notFound, kNone, ""},
      {"GET", "/a/b/", RouteOutcome::notFound, kNone, ""},
      {"GET", "/ws/", RouteOutcome::notFound, kNone, ""},
      {"GET", "/ws/a/", RouteOutcome::notFound, kNone, ""},
      {"POST", "/a/", RouteOutcome::notFound, kNone, ""},
      // GET routes take HEAD too; the live-update route takes every method.
      {"HEAD", "/", RouteOutcome::matched, kIndex, ""},
      {"HEAD", "/a.md", RouteOutcome::matched, kPage, "a.md"},
      {"HEAD", "/d/e.png", RouteOutcome::matched, kPage, "d/e.png"},
      {"HEAD", "/ws/a.md", RouteOutcome::matched, kLive, "a.md"},
      {"POST", "/ws/a.md", RouteOutcome::matched, kLive, "a.md"},
      {"POST", "/", RouteOutcome::methodNotAllowed, kNone, "GET, HEAD"},
      {"PUT", "/a.md", RouteOutcome::methodNotAllowed, kNone, "GET, HEAD"},
      {"DELETE", "/dir/b.md", RouteOutcome::methodNotAllowed, kNone, "GET, HEAD"},
      {"POST", "/ws", RouteOutcome::methodNotAllowed, kNone, "GET, HEAD"},
      {"get", "/a.md", RouteOutcome::methodNotAllowed, kNone, "GET, HEAD"},
      {"head", "/", RouteOutcome::methodNotAllowed, kNone, "GET, HEAD"},
      // The clean-path redirect comes before all.
      {"GET", "//a.md", RouteOutcome::redirect, kNone, "/a.md"},
      {"GET", "/./a.md", RouteOutcome::redirect, kNone, "/a.md"},
      {"GET", "/x/../a.md", RouteOutcome::redirect, kNone, "/a.md"},
      {"GET", "/x/%2e%2e/a.md", RouteOutcome::redirect, kNone, "/a.md"},
      {"GET", "/docs//img/d.png", RouteOutcome::redirect, kNone, "/docs/img/d.png"},
      {"GET", "/ws//a.md", RouteOutcome::redirect, kNone, "/ws/a.md"},
      {"GET", "//a%25b.md?q=%41&r", RouteOutcome::redirect, kNone, "/a%25b.md?q=%41&r"},
      {"GET", "//a b.md?", RouteOutcome::redirect, kNone, "/a%20b.md?"},
      {"GET", "/dir//", RouteOutcome::redirect, kNone, "/dir/"},
      {"POST", "//a.md", RouteOutcome::redirect, kNone, "/a.md"},
  };
  for (const Case& c : cases) {
    // A fresh request for each row, because decide writes the captured variables into it.
    Request req = makeRequest(c.method, c.target);
    RouteDecision d = table_.decide(req);
    EXPECT_EQ(d.outcome, c.outcome) << c.method << " " << c.target;
    if (c.outcome == RouteOutcome::matched) {
      EXPECT_EQ(d.route, c.route) << c.method << " " << c.target;
      // The index route has no variable, so its row relies on var giving an empty text for an
      // unknown name. The size check on the next line then tells a variable that is absent from
      // one that is empty.
      EXPECT_EQ(req.var("path"), c.extra) << c.target;
      EXPECT_EQ(req.vars.size(), c.route == kIndex ? 0u : 1u) << c.target;
    } else {
      // A 405 row such as "POST /a.md" fits the page template before its method fails, so this
      // also checks that no capture from a rejected route is left behind.
      EXPECT_TRUE(req.vars.empty()) << c.target;
    }
    if (c.outcome == RouteOutcome::redirect) {
      EXPECT_EQ(d.location, c.extra) << c.target;
    }
    // Checked for every row: outside a 405 the list must be empty, also for redirects and matches.
    EXPECT_EQ(d.allow, c.outcome == RouteOutcome::methodNotAllowed ? c.extra : "")
        << c.method << " " << c.target;
  }
}

// Order alone decides among routes that fit both path and method. For "GET /fixed" route 0 fits
// the path but wants POST, so the search goes on and route 1 takes it, although the literal
// "/fixed" of route 2 is the closer template.
TEST(RouteTable, FirstFullMatchWinsAndMethodMismatchKeepsTrying) {
  RouteTable t;
  t.add("/{x}", "POST");
  t.add("/{y}", "GET");
  t.add("/fixed", "");
  t.add("/{a}/{b}", "");
  Request get = makeRequest("GET", "/fixed");
  RouteDecision d = t.decide(get);
  ASSERT_EQ(d.outcome, RouteOutcome::matched);
  EXPECT_EQ(d.route, 1u);
  // One variable, not two: the "x" captured while trying route 0 must be gone once route 1 is
  // chosen.
  ASSERT_EQ(get.vars.size(), 1u);
  EXPECT_EQ(get.vars[0].first, "y");
  EXPECT_EQ(get.vars[0].second, "fixed");

  // Routes 0 and 1 fit the path but not PUT, so the literal route 2, open to every method, gets
  // its turn. It has no variables, so both earlier captures must be dropped.
  Request put = makeRequest("PUT", "/fixed");
  d = t.decide(put);
  ASSERT_EQ(d.outcome, RouteOutcome::matched);
  EXPECT_EQ(d.route, 2u);
  EXPECT_TRUE(put.vars.empty());

  Request two = makeRequest("DELETE", "/p/q");
  d = t.decide(two);
  ASSERT_EQ(d.outcome, RouteOutcome::matched);
  EXPECT_EQ(two.var("a"), "p");
  EXPECT_EQ(two.var("b"), "q");

  // Routes 0 and 1 fit "/other" by path, and neither takes PUT. One path match is enough to make
  // the answer a 405 instead of a 404.
  Request none = makeRequest("PUT", "/other");
  EXPECT_EQ(t.decide(none).outcome, RouteOutcome::methodNotAllowed);
}

TEST(RouteTable, RestVariableTakesSegmentsAfterLiterals) {
  RouteTable t;
  t.add("/a/{one}", "GET");
  t.add("/a/{x}/{rest...}", "GET");
  t.add("/{all...}", "POST");
  // "/a/b" leaves nothing for {rest...}, which needs at least one segment, so route 1 could not
  // serve it.
  Request one = makeRequest("GET", "/a/b");
  RouteDecision d = t.decide(one);
  ASSERT_EQ(d.outcome, RouteOutcome::matched);
  EXPECT_EQ(d.route, 0u);
  EXPECT_EQ(one.var("one"), "b");

  // A plain variable takes exactly one segment, so route 0 cannot hold "b/c/d". Route 1 puts "b"
  // into x and joins what is left as "c/d", without a leading slash.
  Request deep = makeRequest("GET", "/a/b/c/d");
  d = t.decide(deep);
  ASSERT_EQ(d.outcome, RouteOutcome::matched);
  EXPECT_EQ(d.route, 1u);
  ASSERT_EQ(deep.vars.size(), 2u);
  EXPECT_EQ(deep.var("x"), "b");
  EXPECT_EQ(deep.var("rest"), "c/d");

  // Every template matches some way, but only the last one's method does.
  Request post = makeRequest("POST", "/a/b/c");
  d = t.decide(post);
  ASSERT_EQ(d.outcome, RouteOutcome::matched);
  EXPECT_EQ(d.route, 2u);
  // The rest variable of route 2 starts at the first segment, so it includes the "a" that the
  // other templates treat as a literal.
  EXPECT_EQ(post.var("all"), "a/b/c");

  // The Allow list names each method once, in route order.
  Request put = makeRequest("PUT", "/a/b/c");
  // Route 1 brings "GET, HEAD", since a GET route also takes HEAD, and route 2 adds "POST".
  d = t.decide(put);
  EXPECT_EQ(d.outcome, RouteOutcome::methodNotAllowed);
  EXPECT_EQ(d.allow, "GET, HEAD, POST");
}

TEST(RouteTable, EmptyTableFindsNothing) {
  RouteTable t;
  // "/" is already a clean path, so no redirect hides the result, and with no route fitting the
  // path there is nothing to allow either.
  Request r = makeRequest("GET", "/");
  EXPECT_EQ(t.decide(r).outcome, RouteOutcome::notFound);
}

}  // namespace
}  // namespace quenzel::http
