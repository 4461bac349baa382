// An exchange without a socket, for running a router or a handler in the test process: the
// request is parsed from its head as the server parses it, and the one response is recorded.
// Taking the connection over is not possible without a socket and throws.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "http/exchange.h"
#include "http/request_parser.h"

namespace quenzel::support {

class FakeExchange : public http::Exchange {
 public:
  // head: a whole request head, request line through the empty line.
  explicit FakeExchange(std::string head) : head_(std::move(head)) {
    http::BodyFraming framing;
    parsed_ = http::parseHead(head_, request_, framing);
  }

  // ok unless the head is not a request the server would route.
  http::ParseStatus parsed() const { return parsed_; }

  http::Request& request() override { return request_; }
  http::asio::awaitable<bool> respond(http::Response response) override {
    response_ = std::move(response);
    co_return true;
  }
  http::asio::ip::tcp::socket takeSocket(std::string&) override {
    throw std::logic_error("a fake exchange has no connection to take over");
  }

  // The response, if one was given; a test may move it out.
  std::optional<http::Response>& response() { return response_; }

 private:
  std::string head_;  // what request_ was parsed from
  http::Request request_;
  http::ParseStatus parsed_ = http::ParseStatus::malformed;
  std::optional<http::Response> response_;
};

// Runs handler on exchange to its end in a loop of its own; what it throws is thrown here.
template <class Handler>
void runOn(const Handler& handler, FakeExchange& exchange) {
  boost::asio::io_context io;
  boost::asio::co_spawn(io, handler(exchange), [](const std::exception_ptr& e) {
    if (e) {
      std::rethrow_exception(e);
    }
  });
  io.run();
}

}  // namespace quenzel::support
