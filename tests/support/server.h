// The HTTP server inside the test process, on a loopback port the system picks, served by one
// thread of its own from start() until the object goes. Tests speak to it with RawClient.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <thread>

#include "http/budget.h"
#include "http/exchange.h"
#include "http/server.h"

namespace quenzel::support {

class InProcessServer {
 public:
  InProcessServer() = default;
  // Stops the thread; connections still open end with the server.
  ~InProcessServer();
  InProcessServer(const InProcessServer&) = delete;
  InProcessServer& operator=(const InProcessServer&) = delete;

  // Makes the process-wide settings, listens on 127.0.0.1 and starts serving with handler.
  // Held bytes count against budget, which must outlive this object.
  ::testing::AssertionResult start(http::Handler handler,
                                   http::MemoryBudget& budget = http::MemoryBudget::process());

  std::uint16_t port() const { return port_; }

  // Stops serving and waits for the thread; idempotent.
  void stop();

 private:
  boost::asio::io_context io_{1};
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

}  // namespace quenzel::support
