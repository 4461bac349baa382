// Route templates compiled to segment lists and matched segment by segment against the
// decoded path, without allocating unless a route matches.
#include "http/route_table.h"

#include "http/path.h"

namespace quenzel::http {

std::size_t RouteTable::add(std::string_view pattern, std::string_view method) {
  Route route;
  route.method.assign(method);
  // "/" is one empty literal segment; "/ws/{path}" is the literal "ws" and the variable "path".
  std::string_view rest = pattern.substr(pattern.empty() ? 0 : 1);
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    Segment s;
    if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
      s.variable = true;
      s.text.assign(seg.substr(1, seg.size() - 2));
    } else {
      s.text.assign(seg);
    }
    route.segments.push_back(std::move(s));
    if (slash == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  routes_.push_back(std::move(route));
  return routes_.size() - 1;
}

bool RouteTable::matches(const Route& route, std::string_view path, Request* req) {
  if (path.empty() || path[0] != '/') {
    return false;
  }
  std::string_view rest = path.substr(1);
  for (std::size_t i = 0; i < route.segments.size(); ++i) {
    const Segment& s = route.segments[i];
    std::size_t slash = rest.find('/');
    bool last = i + 1 == route.segments.size();
    // The last template segment must take the rest of the path; others end at a "/".
    if (last != (slash == std::string_view::npos)) {
      return false;
    }
    std::string_view seg = rest.substr(0, slash);
    if (s.variable ? seg.empty() : seg != s.text) {
      return false;
    }
    if (!last) {
      rest.remove_prefix(slash + 1);
    }
  }
  if (req) {
    req->vars.clear();
    rest = path.substr(1);
    for (const Segment& s : route.segments) {
      std::size_t slash = rest.find('/');
      if (s.variable) {
        req->vars.emplace_back(s.text, std::string(rest.substr(0, slash)));
      }
      rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    }
  }
  return true;
}

RouteDecision RouteTable::decide(Request& req) const {
  RouteDecision d;
  if (!isCleanPath(req.path)) {
    d.outcome = RouteOutcome::redirect;
    writeEscapedPath(d.location, cleanPath(req.path));
    if (req.hasQuery) {
      d.location.push_back('?');
      d.location.append(req.rawQuery);
    }
    return d;
  }
  bool templateMatched = false;
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    const Route& r = routes_[i];
    if (!matches(r, req.path, nullptr)) {
      continue;
    }
    if (!r.method.empty() && r.method != req.method) {
      templateMatched = true;
      continue;
    }
    (void)matches(r, req.path, &req);
    d.outcome = RouteOutcome::matched;
    d.route = i;
    return d;
  }
  d.outcome = templateMatched ? RouteOutcome::methodNotAllowed : RouteOutcome::notFound;
  return d;
}

}  // namespace quenzel::http
