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
  std::size_t q = target.find('?');
  r.rawPath = target.substr(0, q);
  r.hasQuery = q != std::string_view::npos;
  if (r.hasQuery) {
    r.rawQuery = target.substr(q + 1);
  }
  EXPECT_TRUE(percentDecode(r.rawPath, r.path)) << target;
  return r;
}

class ProgramRoutes : public ::testing::Test {
 protected:
  ProgramRoutes() {
    EXPECT_EQ(table_.add("/", "GET"), 0u);
    EXPECT_EQ(table_.add("/{path}", "GET"), 1u);
    EXPECT_EQ(table_.add("/ws/{path}", ""), 2u);
  }
  RouteTable table_;
};

TEST_F(ProgramRoutes, Table) {
  struct Case {
    std::string_view method;
    std::string_view target;
    RouteOutcome outcome;
    int route;             // 1-based route number when matched
    std::string_view var;  // the variable "path", or the Location of a redirect
  };
  const Case cases[] = {
      {"GET", "/", RouteOutcome::matched, 1, ""},
      {"GET", "/a.md", RouteOutcome::matched, 2, "a.md"},
      {"GET", "/ws/a.md", RouteOutcome::matched, 3, "a.md"},
      {"GET", "/ws", RouteOutcome::matched, 2, "ws"},
      {"GET", "/dir/b.md", RouteOutcome::notFound, 0, ""},
      {"GET", "/dir%25b.md", RouteOutcome::matched, 2, "dir%b.md"},
      {"GET", "/a%2Fb.md", RouteOutcome::notFound, 0, ""},
      {"GET", "/a.md/", RouteOutcome::notFound, 0, ""},
      {"GET", "/ws/", RouteOutcome::notFound, 0, ""},
      {"GET", "/a.md?x=1", RouteOutcome::matched, 2, "a.md"},
      {"POST", "/", RouteOutcome::methodNotAllowed, 0, ""},
      {"HEAD", "/", RouteOutcome::methodNotAllowed, 0, ""},
      {"PUT", "/a.md", RouteOutcome::methodNotAllowed, 0, ""},
      {"get", "/a.md", RouteOutcome::methodNotAllowed, 0, ""},
      {"POST", "/ws/a.md", RouteOutcome::matched, 3, "a.md"},
      {"POST", "/dir/b.md", RouteOutcome::notFound, 0, ""},
      {"GET", "//a.md", RouteOutcome::redirect, 0, "/a.md"},
      {"GET", "/./a.md", RouteOutcome::redirect, 0, "/a.md"},
      {"GET", "/x/../a.md", RouteOutcome::redirect, 0, "/a.md"},
      {"GET", "/x/%2e%2e/a.md", RouteOutcome::redirect, 0, "/a.md"},
      {"GET", "//a%25b.md?q=%41&r", RouteOutcome::redirect, 0, "/a%25b.md?q=%41&r"},
      {"GET", "//a b.md?", RouteOutcome::redirect, 0, "/a%20b.md?"},
      {"GET", "/dir//", RouteOutcome::redirect, 0, "/dir/"},
      {"POST", "//a.md", RouteOutcome::redirect, 0, "/a.md"},
      {"GET", "/..%25secret.md", RouteOutcome::matched, 2, "..%secret.md"},
  };
  for (const Case& c : cases) {
    Request req = makeRequest(c.method, c.target);
    RouteDecision d = table_.decide(req);
    EXPECT_EQ(d.outcome, c.outcome) << c.method << " " << c.target;
    if (c.outcome == RouteOutcome::matched) {
      EXPECT_EQ(d.route + 1, static_cast<std::size_t>(c.route)) << c.target;
      EXPECT_EQ(req.var("path"), c.var) << c.target;
      EXPECT_EQ(req.vars.size(), c.route == 1 ? 0u : 1u) << c.target;
    } else {
      EXPECT_TRUE(req.vars.empty()) << c.target;
    }
    if (c.outcome == RouteOutcome::redirect) {
      EXPECT_EQ(d.location, c.var) << c.target;
    }
  }
}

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
  ASSERT_EQ(get.vars.size(), 1u);
  EXPECT_EQ(get.vars[0].first, "y");
  EXPECT_EQ(get.vars[0].second, "fixed");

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

  Request none = makeRequest("PUT", "/other");
  EXPECT_EQ(t.decide(none).outcome, RouteOutcome::methodNotAllowed);
}

TEST(RouteTable, EmptyTableFindsNothing) {
  RouteTable t;
  Request r = makeRequest("GET", "/");
  EXPECT_EQ(t.decide(r).outcome, RouteOutcome::notFound);
}

}  // namespace
}  // namespace quenzel::http
