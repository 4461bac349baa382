// An upgraded WebSocket connection on the HTTP server's socket: the upgrade itself (checks,
// the 101 answer written directly on the socket), pushes of whole text messages, and a reader
// that notices the end of the connection. One task at a time may write; the caller orders
// pushes and the close answer.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "http/budget.h"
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
  // The socket must be in non-blocking mode, as the HTTP server hands it over. What a push has
  // not yet been able to write counts against `budget`.
  explicit Connection(asio::ip::tcp::socket socket,
                      http::MemoryBudget& budget = http::MemoryBudget::process());
  Connection(Connection&&) = default;
  // Not assignable: the old socket would close while its budget account still names it.
  Connection& operator=(Connection&&) = delete;

  // Sends payload as one unmasked text frame. Returns false when the write failed. The caller
  // keeps payload alive until the call ends; while the client is slow to take it, the part not
  // yet written counts against the budget, so a fragment shared by many connections is charged
  // to each only for what that connection still has to send.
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
  // Declared after socket_: it leaves the budget before the descriptor is closed.
  std::unique_ptr<http::BudgetAccount> account_;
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
