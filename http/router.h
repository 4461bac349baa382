// The router as the server's one handler: decides each request with a RouteTable and answers
// the clean-path redirect (301), 404 and 405 itself, or calls the matched route's handler.
#pragma once

#include <string_view>
#include <vector>

#include "http/exchange.h"
#include "http/route_table.h"

namespace quenzel::http {

class Router {
 public:
  // Adds a route; an empty method allows every method.
  void add(std::string_view pattern, std::string_view method, Handler handler);

  // Answers one request; the router must outlive the call.
  asio::awaitable<void> operator()(Exchange& exchange) const;

 private:
  RouteTable table_;
  std::vector<Handler> handlers_;
};

}  // namespace quenzel::http
