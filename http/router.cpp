// The router's answers of its own: 403 for a host (a Host value or an absolute-form target's
// authority) that does not name this machine, 301 to the clean path with an empty body and no
// content type, 404 "404 page not found", and 405 with an empty body, no content type and "Allow"
// listing the methods of the routes whose templates match.
#include "http/router.h"

#include <optional>

#include "base/log.h"
#include "http/host_check.h"

namespace quenzel::http {

namespace {

// The first name of the request's host that does not name this machine, if any: an
// absolute-form target's authority, which stands for the request's host (RFC 9112 section
// 3.2.2), and every Host value.
std::optional<std::string_view> foreignHost(const Request& req, std::string_view machineName) {
  if (!req.authority.empty() && !isAllowedHost(req.authority, machineName)) {
    return req.authority;
  }
  for (const Field& f : req.fields) {
    if (equalsIgnoreCase(f.name, "Host") && !isAllowedHost(f.value, machineName)) {
      return f.value;
    }
  }
  return std::nullopt;
}

}  // namespace

void Router::add(std::string_view pattern, std::string_view method, Handler handler) {
  table_.add(pattern, method);
  handlers_.push_back(std::move(handler));
}

void Router::refuseForeignHosts(std::string machineName) {
  machineName_ = std::move(machineName);
}

asio::awaitable<void> Router::operator()(Exchange& exchange) const {
  if (machineName_) {
    if (std::optional<std::string_view> host = foreignHost(exchange.request(), *machineName_)) {
      log::print("forbidden host:", log::escapeControls(*host));
      co_await exchange.respond(plainError(403, "403 Forbidden: unknown host"));
      co_return;
    }
  }
  RouteDecision d = table_.decide(exchange.request());
  switch (d.outcome) {
    case RouteOutcome::matched:
      co_await handlers_[d.route](exchange);
      co_return;
    case RouteOutcome::redirect: {
      Response r;
      r.status = 301;
      r.addHeader("Location", std::move(d.location));
      co_await exchange.respond(std::move(r));
      co_return;
    }
    case RouteOutcome::notFound:
      co_await exchange.respond(notFound());
      co_return;
    case RouteOutcome::methodNotAllowed: {
      Response r;
      r.status = 405;
      r.addHeader("Allow", std::move(d.allow));
      co_await exchange.respond(std::move(r));
      co_return;
    }
  }
}

}  // namespace quenzel::http
