// The router's own answers without sockets: the 403 for a foreign Host before any routing, the
// 405 with its Allow list, and HEAD reaching GET routes. A fake exchange records the response.
#include "http/router.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fake_exchange.h"
#include "tests/support/response.h"

namespace quenzel::http {
namespace {

struct Outcome {
  std::string handled;  // the handler that ran, or empty
  std::optional<Response> response;
};

// Routes one request with the given Host headers through a router whose handlers record their
// names and answer 200.
Outcome route(const Router& router, const std::string& method, const std::string& path,
              const std::vector<std::string>& hosts) {
  std::string head = method + " " + path + " HTTP/1.1\r\n";
  for (const std::string& h : hosts) {
    head += "Host: " + h + "\r\n";
  }
  support::FakeExchange ex(head + "\r\n");
  EXPECT_EQ(ex.parsed(), ParseStatus::ok) << head;
  support::runOn(router, ex);
  Outcome out;
  out.response = std::move(ex.response());
  if (out.response && !out.response->headers.empty() &&
      out.response->headers.front().name == "X-Handler") {
    out.handled = out.response->headers.front().value;
  }
  return out;
}

Handler named(std::string name) {
  // The name is captured by value because the caller's argument is gone when the handler runs. The
  // coroutine reads it from the closure, so the router holding the handler must outlive the run.
  return [name](Exchange& ex) -> asio::awaitable<void> {
    Response r;
    r.addHeader("X-Handler", name);
    co_await ex.respond(std::move(r));
  };
}

// Routes of the shapes the program uses; the program's own table is tested with the program.
Router sampleRouter() {
  Router router;
  router.add("/", "GET", named("index"));
  router.add("/ws/{path...}", "", named("live"));
  router.add("/{path...}", "GET", named("page"));
  return router;
}

TEST(Router, ForeignHostGets403BeforeAnyRouting) {
  Router router = sampleRouter();
  router.refuseForeignHosts("devbox");
  struct Case {
    const char* method;
    const char* path;
  };
  // A page, the live-update route, a redirect, a 404 and a 405: the Host decides first.
  for (Case c : {Case{"GET", "/a.md"}, Case{"GET", "/ws/a.md"}, Case{"GET", "//a.md"},
                 Case{"GET", "/a/"}, Case{"POST", "/"}}) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Outcome o = route(router, c.method, c.path, {"evil.example:8080"});
    ASSERT_TRUE(o.response);
    EXPECT_EQ(o.handled, "");
    EXPECT_EQ(o.response->status, 403);
    EXPECT_EQ(support::body(*o.response), "403 Forbidden: unknown host\n");
  }
  // Any Host header that names another machine is enough.
  Outcome twice = route(router, "GET", "/a.md", {"127.0.0.1:8080", "evil.example"});
  ASSERT_TRUE(twice.response);
  EXPECT_EQ(twice.response->status, 403);
}

// An absolute-form target names the request's host in place of Host: its authority is checked
// the same way, and Host still is.
TEST(Router, AbsoluteFormAuthorityIsCheckedLikeHost) {
  Router router = sampleRouter();
  router.refuseForeignHosts("devbox");
  struct Case {
    const char* target;
    std::vector<std::string> hosts;
    const char* handled;  // empty: 403
  };
  const Case cases[] = {
      {"http://evil.example/a.md", {"127.0.0.1:8080"}, ""},
      {"https://evil.example:443/", {"127.0.0.1:8080"}, ""},
      {"HTTP://evil.example?x", {"127.0.0.1:8080"}, ""},
      {"http://evil.example/ws/a.md", {}, ""},
      {"http://user@127.0.0.1/a.md", {"127.0.0.1"}, ""},
      {"http://127.0.0.1:8080/a.md", {"evil.example"}, ""},
      {"http://127.0.0.1:8080/a.md", {"127.0.0.1:8080"}, "page"},
      {"http://devbox.local:8080/ws/a.md", {"localhost"}, "live"},
      {"http://[::1]:8080/", {}, "index"},
  };
  for (const Case& c : cases) {
    Outcome o = route(router, "GET", c.target, c.hosts);
    ASSERT_TRUE(o.response) << c.target;
    EXPECT_EQ(o.handled, c.handled) << c.target;
    EXPECT_EQ(o.response->status, *c.handled != '\0' ? 200 : 403) << c.target;
  }
}

TEST(Router, LocalHostsAndRequestsWithoutHostAreRouted) {
  Router router = sampleRouter();
  router.refuseForeignHosts("devbox");
  EXPECT_EQ(route(router, "GET", "/a.md", {"devbox.local:8080"}).handled, "page");
  EXPECT_EQ(route(router, "GET", "/ws/a.md", {"localhost:8080"}).handled, "live");
  EXPECT_EQ(route(router, "GET", "/", {"[::1]:8080"}).handled, "index");
  EXPECT_EQ(route(router, "GET", "/docs/b.md", {}).handled, "page");
}

TEST(Router, WithoutTheCheckEveryHostIsRouted) {
  Router router = sampleRouter();
  EXPECT_EQ(route(router, "GET", "/a.md", {"evil.example"}).handled, "page");
}

TEST(Router, HeadReachesGetRoutesAnd405CarriesAllow) {
  Router router = sampleRouter();
  EXPECT_EQ(route(router, "HEAD", "/", {}).handled, "index");
  EXPECT_EQ(route(router, "HEAD", "/docs/b.md", {}).handled, "page");
  EXPECT_EQ(route(router, "PUT", "/ws/a.md", {}).handled, "live");
  Outcome o = route(router, "DELETE", "/docs/b.md", {});
  ASSERT_TRUE(o.response);
  EXPECT_EQ(o.response->status, 405);
  ASSERT_EQ(o.response->headers.size(), 1u);
  EXPECT_EQ(o.response->headers[0].name, "Allow");
  EXPECT_EQ(o.response->headers[0].value, "GET, HEAD");
  EXPECT_EQ(o.response->bodySize(), 0u);
}

}  // namespace
}  // namespace quenzel::http
