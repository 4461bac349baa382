// The handler's view of one request on a connection: read the request, write one response, or
// take the connection over (the WebSocket upgrade). The server owns everything else: keep-alive,
// pipelining, the Date, Content-Length and Connection headers, and the early 400 and 431 answers.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <string>

#include "http/budget.h"
#include "http/message.h"

namespace quenzel::http {

namespace asio = boost::asio;

class Exchange {
 public:
  virtual ~Exchange() = default;

  // The request; its views point into the head, which the server keeps until the exchange
  // ends.
  virtual Request& request() = 0;

  // Writes one complete response; file spans go out with sendfile. The answer to a HEAD request
  // is the head alone, with the Content-Length the body would have had. Returns false when the
  // client has gone; the failure is not reported further. Call at most once.
  virtual asio::awaitable<bool> respond(Response response) = 0;

  // Takes the connection over. `pending` receives the bytes that arrived after this request's
  // head. The server lets go of the request with its head: request() is empty afterwards, so
  // copy what the new owner needs first. The server then neither reads nor writes the socket,
  // and ends the connection when the handler returns. The descriptor is non-blocking (Asio's
  // operations, synchronous ones too, handle that; raw system calls on native_handle() see
  // EAGAIN).
  virtual asio::ip::tcp::socket takeSocket(std::string& pending) = 0;

  // The budget that bytes held for this client count against, also after takeSocket.
  virtual MemoryBudget& budget() { return MemoryBudget::process(); }
};

using Handler = std::function<asio::awaitable<void>(Exchange&)>;

}  // namespace quenzel::http
