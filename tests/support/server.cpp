#include "tests/support/server.h"

#include <utility>

namespace quenzel::support {

InProcessServer::~InProcessServer() {
  stop();
}

::testing::AssertionResult InProcessServer::start(http::Handler handler,
                                                  http::MemoryBudget& budget) {
  http::prepareProcess();
  auto listening = http::Server::listen(io_, "127.0.0.1:0", std::move(handler), budget);
  if (!listening) {
    return ::testing::AssertionFailure() << listening.error().text();
  }
  server_ = std::move(listening).value();
  port_ = server_->port();
  server_->start();
  thread_ = std::thread([this] { io_.run(); });
  return ::testing::AssertionSuccess();
}

void InProcessServer::stop() {
  io_.stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

}  // namespace quenzel::support
