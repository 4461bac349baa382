// The HTTP/1.0 and 1.1 server: accepts connections on an address and serves each on a coroutine
// of its own with keep-alive and pipelining, no time limits, and request header blocks up to
// 1 MiB + 4096 bytes. One connection's failure never ends the others or the process.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "http/exchange.h"

namespace quenzel::http {

class Server {
 public:
  // Binds and listens on "host:port", or ":port" for every interface. The error reads like
  // "listen tcp :8080: bind: address already in use".
  static Result<std::unique_ptr<Server>> listen(asio::io_context& io, std::string_view address,
                                                Handler handler);
  virtual ~Server() = default;

  // The bound port (useful when the address asked for port 0).
  virtual std::uint16_t port() const = 0;
  // Starts accepting on the io_context; connections run as coroutines on it.
  virtual void start() = 0;
};

// Listens on address and serves on the calling thread until the server cannot go on; returns why.
Error serve(std::string_view address, Handler handler);

}  // namespace quenzel::http
