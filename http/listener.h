// The listening socket: "host:port" or ":port" (every interface, one dual-stack socket where the
// machine has IPv6), a bracketed IPv6 literal or a host name to resolve, then socket, options,
// bind and listen, each failure named by its step.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string_view>

#include "base/result.h"

namespace quenzel::http {

// Opens `acceptor` listening on `address`. The error reads like
// "listen tcp :8080: bind: address already in use".
Result<void> openListener(boost::asio::ip::tcp::acceptor& acceptor, std::string_view address);

}  // namespace quenzel::http
