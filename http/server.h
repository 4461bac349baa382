// The HTTP/1.0 and 1.1 server: accepts connections on an address and serves each on a coroutine
// of its own with keep-alive and pipelining, no time limits, request header blocks up to
// 1 MiB + 4096 bytes, and a memory budget for what clients make it hold. One connection's
// failure never ends the others or the process.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "http/budget.h"
#include "http/exchange.h"

namespace quenzel::http {

class Server {
 public:
  // Binds and listens on "host:port", or ":port" for every interface. The error reads like
  // "listen tcp :8080: bind: address already in use". Held bytes count against `budget`, which
  // must outlive the server's connections.
  static Result<std::unique_ptr<Server>> listen(asio::io_context& io, std::string_view address,
                                                Handler handler,
                                                MemoryBudget& budget = MemoryBudget::process());
  virtual ~Server() = default;

  // The bound port (useful when the address asked for port 0).
  virtual std::uint16_t port() const = 0;
  // Starts accepting on the io_context; connections run as coroutines on it.
  virtual void start() = 0;
};

// The process-wide settings a server needs: a write to a connection the client has closed
// fails with EPIPE instead of ending the process, and the descriptor limit is raised to its
// hard limit (every kept-alive connection holds one). serve() makes them; a program that runs
// a Server itself calls this first.
void prepareProcess();

// Makes the process-wide settings, listens on address and serves with one thread per CPU the
// process may use (see thread_pool.h), the calling thread among them, until the server cannot
// go on; returns why.
Error serve(std::string_view address, Handler handler);

}  // namespace quenzel::http
