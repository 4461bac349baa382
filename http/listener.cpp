// Address parsing and the acceptor's set-up.
#include "http/listener.h"

#include <boost/asio/ip/v6_only.hpp>
#include <cerrno>
#include <charconv>
#include <string>

#include "base/error_code.h"

namespace quenzel::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Opens, configures, binds and listens; the error names the failing step.
Result<void> openAcceptor(tcp::acceptor& a, const tcp::endpoint& ep, bool dualStack) {
  boost::system::error_code ec;
  boost::system::error_code ignored;
  // Closes through a separate error code, so `ec` still holds the failed step's code when it is
  // turned into the result. The closed acceptor can then be opened again by a later call.
  auto fail = [&](std::string_view step) {
    a.close(ignored);
    return fromErrorCode(ec).wrap(step);
  };
  if (a.open(ep.protocol(), ec); ec) {
    return fromErrorCode(ec).wrap("socket");
  }
  // The comma expression runs only for a dual-stack socket. The option must be set before bind,
  // which fixes whether the socket also takes IPv4.
  if (dualStack && (a.set_option(asio::ip::v6_only(false), ec), ec)) {
    return fail("setsockopt");
  }
  if (a.set_option(tcp::acceptor::reuse_address(true), ec); ec) {
    return fail("setsockopt");
  }
  if (a.bind(ep, ec); ec) {
    return fail("bind");
  }
  if (a.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return fail("listen");
  }
  return {};
}

}  // namespace

Result<void> openListener(tcp::acceptor& acceptor, std::string_view address) {
  const std::string context = "listen tcp " + std::string(address);
  // The last colon splits host from port, so "[::1]:8080" splits at index 5 into "[::1]" and
  // "8080".
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return Error(context + ": missing port in address");
  }
  std::string_view host = address.substr(0, colon);
  const std::string_view portText = address.substr(colon + 1);
  unsigned port = 0;
  // `from_chars` stops at the first non-digit without an error, so `end` must reach the text's
  // end: "80a" parses as 80 but is refused. Port 0 passes and lets the system choose one.
  auto [end, perr] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || perr != std::errc() || end != portText.data() + portText.size() ||
      port > 65535) {
    return Error(context + ": invalid port");
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }

  const auto p = static_cast<std::uint16_t>(port);
  if (host.empty()) {
    // Every interface: one dual-stack IPv6 socket, or IPv4 alone where IPv6 is unavailable.
    Result<void> r = openAcceptor(acceptor, tcp::endpoint(tcp::v6(), p), true);
    if (!r) {
      const int err = r.error().code();
      // Only errors that mean IPv6 is unavailable lead to the IPv4 attempt; others, such as a port
      // in use, are returned at once.
      if (err != EAFNOSUPPORT && err != EADDRNOTAVAIL && err != EPROTONOSUPPORT) {
        return r.error().wrap(context);
      }
      Result<void> v4 = openAcceptor(acceptor, tcp::endpoint(tcp::v4(), p), false);
      if (!v4) {
        return v4.error().wrap(context);
      }
    }
    return {};
  }
  boost::system::error_code ec;
  const asio::ip::address ip = asio::ip::make_address(std::string(host), ec);
  tcp::endpoint ep;
  if (!ec) {
    ep = tcp::endpoint(ip, p);
  } else {
    // Not a literal address, so it is looked up; this call blocks until the resolver answers.
    tcp::resolver resolver(acceptor.get_executor());
    auto results = resolver.resolve(std::string(host), std::string(portText), ec);
    if (ec) {
      return fromErrorCode(ec).wrap("lookup " + std::string(host)).wrap(context);
    }
    if (results.empty()) {
      return Error("lookup " + std::string(host) + ": no such host").wrap(context);
    }
    // Only the first result is tried, even when the name has several addresses.
    ep = results.begin()->endpoint();
  }
  if (Result<void> r = openAcceptor(acceptor, ep, false); !r) {
    return r.error().wrap(context);
  }
  return {};
}

}  // namespace quenzel::http
