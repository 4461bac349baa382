// The router as the server's one handler: decides each request with a RouteTable and answers
// the clean-path redirect (301), 404 and 405 itself, or calls the matched route's handler. It can
// also refuse, before routing, every request whose Host does not name this machine (403).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/exchange.h"
#include "http/route_table.h"

namespace quenzel::http {

class Router {
 public:
  // Adds a route; an empty method allows every method, "GET" allows HEAD too.
  void add(std::string_view pattern, std::string_view method, Handler handler);

  // From now on a request whose Host header or absolute-form authority isAllowedHost rejects
  // for machineName gets 403 on every route; requests without either are routed as before.
  void refuseForeignHosts(std::string machineName);

  // Answers one request; the router must outlive the call.
  asio::awaitable<void> operator()(Exchange& exchange) const;

 private:
  RouteTable table_;
  std::vector<Handler> handlers_;
  std::optional<std::string> machineName_;  // set when foreign hosts are refused
};

}  // namespace quenzel::http
