// The router's answers of its own: 301 to the clean path with an empty body and no content
// type, 404 "404 page not found", and 405 with an empty body, no Allow and no content type.
#include "http/router.h"

namespace quenzel::http {

void Router::add(std::string_view pattern, std::string_view method, Handler handler) {
  table_.add(pattern, method);
  handlers_.push_back(std::move(handler));
}

asio::awaitable<void> Router::operator()(Exchange& exchange) const {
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
      co_await exchange.respond(plainError(404, "404 page not found"));
      co_return;
    case RouteOutcome::methodNotAllowed: {
      Response r;
      r.status = 405;
      co_await exchange.respond(std::move(r));
      co_return;
    }
  }
}

}  // namespace quenzel::http
