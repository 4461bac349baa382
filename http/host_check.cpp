/*
 * Decides from the text alone, with no name lookup, whether a Host value is acceptable. A value
 * opening with a bracket must hold an IPv6 address; any other loses its port, then one final dot,
 * before it is compared. Addresses are checked for form only, so a well-formed one passes
 * whichever machine it belongs to.
 */
#include "http/host_check.h"

#include <arpa/inet.h>

#include <string>

#include "base/ascii.h"

namespace quenzel::http {

namespace {

// Four decimal numbers of at most three digits, each at most 255, joined by ".".
bool isIpv4(std::string_view s) {
  for (int part = 0; part < 4; ++part) {
    std::size_t dot = s.find('.');
    // A dot must follow the first three parts and not the fourth: "1.2.3" fails at its third part,
    // "1.2.3.4.5" at its fourth.
    if ((part == 3) != (dot == std::string_view::npos)) {
      return false;
    }
    std::string_view num = s.substr(0, dot);
    if (num.empty() || num.size() > 3 || !ascii::isDigits(num)) {
      return false;
    }
    int value = 0;
    for (char c : num) {
      value = value * 10 + (c - '0');
    }
    if (value > 255) {
      return false;
    }
    s.remove_prefix(dot == std::string_view::npos ? s.size() : dot + 1);
  }
  return true;
}

bool isIpv6(std::string_view s) {
  // The longest textual form (with an embedded IPv4 part) has 45 characters.
  if (s.empty() || s.size() > 45) {
    return false;
  }
  // inet_pton needs a terminating NUL, which a view does not promise.
  std::string text(s);
  in6_addr addr{};
  return ::inet_pton(AF_INET6, text.c_str(), &addr) == 1;
}

bool endsWithIgnoreCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         ascii::equalsIgnoreCase(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

bool isAllowedHost(std::string_view host, std::string_view machineName) {
  if (host.starts_with('[')) {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) {
      return false;
    }
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && !(after.front() == ':' && ascii::isDigits(after.substr(1)))) {
      return false;
    }
    return isIpv6(host.substr(1, close - 1));
  }
  std::size_t colon = host.find(':');
  // Cutting at the first colon also refuses IPv6 without brackets: "::1" leaves ":1", which is not
  // all digits.
  if (colon != std::string_view::npos) {
    if (!ascii::isDigits(host.substr(colon + 1))) {
      return false;
    }
    host = host.substr(0, colon);
  }
  if (host.ends_with('.')) {
    host.remove_suffix(1);
  }
  if (host.empty()) {
    return false;
  }
  if (isIpv4(host) || ascii::equalsIgnoreCase(host, "localhost") ||
      endsWithIgnoreCase(host, ".localhost")) {
    return true;
  }
  if (machineName.ends_with('.')) {
    machineName.remove_suffix(1);
  }
  if (machineName.empty()) {
    return false;
  }
  if (ascii::equalsIgnoreCase(host, machineName)) {
    return true;
  }
  // 6 is the length of ".local", so name and suffix must meet exactly: for "box", "box.local" (9)
  // passes and "a.box.local" (11) does not.
  return host.size() == machineName.size() + 6 &&
         ascii::equalsIgnoreCase(host.substr(0, machineName.size()), machineName) &&
         endsWithIgnoreCase(host, ".local");
}

}  // namespace quenzel::http
