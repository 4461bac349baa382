// One HTTP/1.0 or 1.1 connection, served top to bottom on its own coroutine: read a head, parse
// it, run the handler, write the answer, skip the request body, and again while the connection
// is kept alive. Bytes it holds across a wait for the client count against a MemoryBudget, and
// while that budget is spent the connection reads no new request.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "http/budget.h"
#include "http/exchange.h"

namespace quenzel::http {

// Serves socket until the client closes, a protocol error or the budget ends it, or the handler
// takes the socket over. The handler and the budget must outlive the call.
asio::awaitable<void> serveConnection(asio::ip::tcp::socket socket,
                                      std::shared_ptr<const Handler> handler, MemoryBudget& budget);

}  // namespace quenzel::http
