// The routing decision, pure: path templates such as "/", "/{name}" and "/ws/{path...}" (a
// variable matches one non-empty segment; a final "{name...}" takes the rest of the path, one or
// more non-empty segments), an optional method per route ("GET" also admits HEAD), first full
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
  std::string allow;      // when methodNotAllowed: the methods of the matching templates
};

class RouteTable {
 public:
  // Adds a route tried after those before it; an empty method allows every method, and "GET"
  // allows HEAD as well. A "{name...}" variable may only be the last segment of the pattern.
  std::size_t add(std::string_view pattern, std::string_view method);

  // Decides the answer for req by its method, decoded path and query; on a match the route's
  // variables are put into req.vars.
  RouteDecision decide(Request& req) const;

 private:
  enum class SegmentKind { literal, variable, rest };
  struct Segment {
    SegmentKind kind = SegmentKind::literal;
    std::string text;  // the literal, or the variable's name
  };
  struct Route {
    std::vector<Segment> segments;
    std::string method;
  };
  static bool matches(const Route& route, std::string_view path, Request* req);
  static bool allowsMethod(const Route& route, std::string_view method);
  std::vector<Route> routes_;
};

}  // namespace quenzel::http
