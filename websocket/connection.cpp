// The Asio side of a WebSocket connection. Errors come back as values (as_tuple); nothing here
// throws on client input.
#include "websocket/connection.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>

#include "base/error_code.h"
#include "websocket/handshake.h"

namespace quenzel::websocket {
namespace {

// Completions yield the error code as a value, so a failed wait, read or write is tested where it
// happens instead of being thrown.
constexpr auto kTok = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadBufferSize = 1024;

}  // namespace

// The account takes its handle from socket_, not from the moved-from parameter, so socket_ has to
// be initialised first.
Connection::Connection(asio::ip::tcp::socket socket, http::MemoryBudget& budget)
    : socket_(std::move(socket)),
      account_(std::make_unique<http::BudgetAccount>(budget, socket_.native_handle())) {}

asio::awaitable<bool> Connection::sendText(std::string_view payload) {
  const std::string header = textFrameHeader(payload.size());
  std::array<iovec, 2> iov{iovec{const_cast<char*>(header.data()), header.size()},
                           iovec{const_cast<char*>(payload.data()), payload.size()}};
  std::size_t first = 0;  // the first iovec not yet written whole
  std::size_t left = header.size() + payload.size();
  while (left > 0) {
    msghdr msg{};
    msg.msg_iov = iov.data() + first;
    msg.msg_iovlen = iov.size() - first;
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE could
    // end the process.
    const ssize_t n = ::sendmsg(socket_.native_handle(), &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        break;
      }
      // Everything unsent, header bytes included, is charged before the coroutine suspends. A
      // cancel() during the wait comes back as an error and ends the push.
      account_->hold(left);
      auto [ec] = co_await socket_.async_wait(asio::ip::tcp::socket::wait_write, kTok);
      if (ec) {
        break;
      }
      continue;
    }
    account_->progressed();
    auto done = static_cast<std::size_t>(n);
    left -= done;
    // With a 4-byte header and a 1000-byte payload, a send of 504 leaves 500: the header is passed
    // over, and the payload's base moves on by 500. The >= also steps over an empty payload, whose
    // length is 0.
    while (first < iov.size() && done >= iov[first].iov_len) {
      done -= iov[first].iov_len;
      ++first;
    }
    if (first < iov.size()) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + done;
      iov[first].iov_len -= done;
    }
  }
  // Both the finished and the failed push come through here, so no charge outlasts the call.
  account_->hold(0);
  co_return left == 0;
}

asio::awaitable<ReadEnd> Connection::readUntilEnd() {
  std::array<char, kReadBufferSize> buf;
  for (;;) {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buf), kTok);
    // An orderly end of stream also arrives as an error, so it counts as dropped, as a reset or a
    // cancel() does.
    if (ec) {
      co_return ReadEnd{ReadEnd::Kind::dropped, 0};
    }
    switch (reader_.feed(std::string_view(buf.data(), n))) {
      case FrameReader::State::open:
        break;
      case FrameReader::State::closed:
        co_return ReadEnd{ReadEnd::Kind::closeFrame, reader_.closeCode()};
      case FrameReader::State::bad:
        co_return ReadEnd{ReadEnd::Kind::badFrame, 0};
    }
  }
}

asio::awaitable<void> Connection::sendClose(std::uint16_t code) {
  // The frame is a local of the coroutine because the buffer only refers to it until the write
  // completes.
  const std::string frame = closeFrame(code);
  auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(frame), kTok);
  (void)ec;
  (void)n;
}

void Connection::cancel() {
  boost::system::error_code ignored;
  socket_.cancel(ignored);
}

void Connection::close() {
  boost::system::error_code ignored;
  // A moved-from Connection has no account. Detaching comes before the close, while the descriptor
  // number still belongs to this socket.
  if (account_) {
    account_->detach();
  }
  if (socket_.is_open()) {
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }
}

asio::awaitable<Upgrade> upgrade(http::Exchange& ex) {
  // The outcome starts as failed, so the error paths below set only the error.
  Upgrade up;
  if (std::optional<http::Response> refusal = checkHandshake(ex.request())) {
    (void)co_await ex.respond(std::move(*refusal));
    up.outcome = Upgrade::Outcome::refused;
    co_return up;
  }
  const std::string answer = switchingProtocols(handshakeKey(ex.request()));
  std::string pending;
  asio::ip::tcp::socket socket = ex.takeSocket(pending);
  Connection conn(std::move(socket), ex.budget());
  if (!pending.empty()) {
    conn.close();
    up.error = Error("websocket: client sent data before handshake is complete");
    co_return up;
  }
  auto [ec, n] = co_await asio::async_write(conn.socket(), asio::buffer(answer), kTok);
  (void)n;
  if (ec) {
    conn.close();
    up.error = fromErrorCode(ec).wrap("websocket: write");
    co_return up;
  }
  up.outcome = Upgrade::Outcome::upgraded;
  up.conn.emplace(std::move(conn));
  co_return up;
}

}  // namespace quenzel::websocket
