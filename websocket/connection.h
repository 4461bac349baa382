// An upgraded WebSocket connection on the HTTP server's socket: the upgrade itself (checks,
// the 101 answer written directly on the socket), pushes of whole text messages, and a reader
// that notices the end of the connection. One task at a time may write; the caller orders
// pushes and the close answer.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "http/exchange.h"
#include "websocket/frame.h"

namespace quenzel::websocket {

namespace asio = boost::asio;

// How a connection ended, as its reader saw it.
struct ReadEnd {
  enum class Kind { closeFrame, dropped, badFrame } kind = Kind::dropped;
  std::uint16_t closeCode = 0;  // for closeFrame: the code to echo, 0 for none
};

class Connection {
 public:
  explicit Connection(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  // Sends payload as one unmasked text frame. Returns false when the write failed.
  asio::awaitable<bool> sendText(std::string_view payload);

  // Reads (1024 bytes at a time) and discards client frames until a close frame, a frame that
  // breaks the protocol, or the end of the stream.
  asio::awaitable<ReadEnd> readUntilEnd();

  // Answers a close frame; a failure is not reported.
  asio::awaitable<void> sendClose(std::uint16_t code);

  // Aborts operations in flight (a push blocked on a peer that is gone).
  void cancel();
  // Shuts the socket down and closes it; safe to call more than once.
  void close();

  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
  FrameReader reader_;
};

struct Upgrade {
  enum class Outcome {
    upgraded,  // conn holds the connection
    refused,   // the client has its HTTP answer already
    failed,    // error says why; the socket is closed
  } outcome = Outcome::failed;
  std::optional<Connection> conn;
  Error error;
};

// Checks the handshake and either answers the refusal through the exchange or takes the socket
// and writes the 101 answer on it. Bytes the client sent after the request head fail the
// upgrade: nothing may arrive before the client has the 101.
asio::awaitable<Upgrade> upgrade(http::Exchange& ex);

}  // namespace quenzel::websocket
