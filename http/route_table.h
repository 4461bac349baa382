// The routing decision, pure: path templates such as "/", "/{path}" and "/ws/{path}" (a
// variable matches exactly one non-empty segment), an optional method per route, first full
// match wins, 405 only when some template matched, and the clean-path redirect before all.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace quenzel::http {

enum class RouteOutcome { matched, redirect, notFound, methodNotAllowed };

struct RouteDecision {
  RouteOutcome outcome = RouteOutcome::notFound;
  std::size_t route = 0;  // when matched: the index add() returned
  std::string location;   // when redirect: the cleaned, escaped path and the query
};

class RouteTable {
 public:
  // Adds a route tried after those before it; an empty method allows every method.
  std::size_t add(std::string_view pattern, std::string_view method);

  // Decides the answer for req by its method, decoded path and query; on a match the route's
  // variables are put into req.vars.
  RouteDecision decide(Request& req) const;

 private:
  struct Segment {
    bool variable = false;
    std::string text;  // the literal, or the variable's name
  };
  struct Route {
    std::vector<Segment> segments;
    std::string method;
  };
  static bool matches(const Route& route, std::string_view path, Request* req);
  std::vector<Route> routes_;
};

}  // namespace quenzel::http
