// Route templates compiled to segment lists and matched segment by segment against the
// decoded path, without allocating unless a route matches.
#include "http/route_table.h"

#include <cassert>

#include "http/path.h"

namespace quenzel::http {

namespace {

// The methods a route's restriction lets through, as an Allow list: "GET" serves HEAD too.
void appendAllowed(std::string& allow, std::string_view method) {
  auto addOne = [&allow](std::string_view m) {
    // Lists here hold a handful of names; a plain search keeps them free of duplicates.
    std::string_view have = allow;
    while (!have.empty()) {
      std::size_t comma = have.find(", ");
      if (have.substr(0, comma) == m) {
        return;
      }
      have.remove_prefix(comma == std::string_view::npos ? have.size() : comma + 2);
    }
    if (!allow.empty()) {
      allow.append(", ");
    }
    allow.append(m);
  };
  addOne(method);
  if (method == "GET") {
    addOne("HEAD");
  }
}

// Whether s is one or more non-empty segments joined by "/".
bool isSegmentList(std::string_view s) {
  return !s.empty() && s.front() != '/' && s.back() != '/' &&
         s.find("//") == std::string_view::npos;
}

}  // namespace

std::size_t RouteTable::add(std::string_view pattern, std::string_view method) {
  Route route;
  route.method.assign(method);
  // "/" is one empty literal segment; "/ws/{path...}" is the literal "ws" and the rest variable
  // "path".
  std::string_view rest = pattern.substr(pattern.empty() ? 0 : 1);
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    Segment s;
    if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
      std::string_view name = seg.substr(1, seg.size() - 2);
      s.kind = SegmentKind::variable;
      if (name.ends_with("...")) {
        assert(slash == std::string_view::npos && "a rest variable ends the pattern");
        s.kind = SegmentKind::rest;
        name.remove_suffix(3);
      }
      s.text.assign(name);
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
    if (s.kind == SegmentKind::rest) {
      // Only ever the last segment: it takes everything left.
      if (!isSegmentList(rest)) {
        return false;
      }
      break;
    }
    std::size_t slash = rest.find('/');
    bool last = i + 1 == route.segments.size();
    // The last template segment must take the rest of the path; others end at a "/".
    if (last != (slash == std::string_view::npos)) {
      return false;
    }
    std::string_view seg = rest.substr(0, slash);
    if (s.kind == SegmentKind::variable ? seg.empty() : seg != s.text) {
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
      std::size_t slash = s.kind == SegmentKind::rest ? std::string_view::npos : rest.find('/');
      if (s.kind != SegmentKind::literal) {
        req->vars.emplace_back(s.text, std::string(rest.substr(0, slash)));
      }
      rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    }
  }
  return true;
}

bool RouteTable::allowsMethod(const Route& route, std::string_view method) {
  return route.method.empty() || route.method == method ||
         (route.method == "GET" && method == "HEAD");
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
    if (!allowsMethod(r, req.method)) {
      templateMatched = true;
      appendAllowed(d.allow, r.method);
      continue;
    }
    (void)matches(r, req.path, &req);
    d.outcome = RouteOutcome::matched;
    d.route = i;
    d.allow.clear();
    return d;
  }
  d.outcome = templateMatched ? RouteOutcome::methodNotAllowed : RouteOutcome::notFound;
  return d;
}

}  // namespace quenzel::http
