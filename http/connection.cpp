// The connection: reads with recv(2) into a buffer that exists only while bytes are pending,
// finds and parses each head, runs the handler, writes with sendmsg(2) and sendfile(2) on the
// non-blocking socket, and skips the request body before the next pipelined request. Before
// every wait for the client it tells its budget account what it holds (the read buffer and the
// answer being written), so the common request that is read and answered at once costs the
// budget nothing.
#include "http/connection.h"

#include <malloc.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "base/log.h"
#include "http/date.h"
#include "http/request_parser.h"
#include "http/wire.h"

namespace quenzel::http {
namespace {

using asio::ip::tcp;
constexpr auto kTok = asio::as_tuple(asio::use_awaitable);

// A buffer is allocated at this size when bytes arrive and grows (up to the head limit) only
// for a large head; it is freed whenever the connection has nothing pending, so an idle
// kept-alive connection holds no buffer at all.
constexpr std::size_t kReadChunk = std::size_t{16} * 1024;

// After an answer that closes the connection, what the client still sends is read and dropped
// for at most this long, so that closing with unread bytes does not reset the connection
// before the client has read the answer.
constexpr auto kLingerTime = std::chrono::seconds(2);

class ReadBuffer {
 public:
  std::string_view view() const { return {buf_.get() + start_, end_ - start_}; }
  bool empty() const { return start_ == end_; }
  void consume(std::size_t n) {
    start_ += n;
    if (start_ == end_) {
      start_ = end_ = 0;
    }
  }
  // Room for more bytes at the end, moving or growing the storage when it is full.
  std::pair<char*, std::size_t> prepare() {
    if (!buf_) {
      buf_ = std::make_unique_for_overwrite<char[]>(kReadChunk);
      cap_ = kReadChunk;
    }
    if (end_ == cap_) {
      if (start_ > 0) {
        std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
      } else {
        std::size_t cap = std::min(cap_ * 2, kMaxHeadBytes);
        if (cap < cap_ + 1) {
          cap = cap_ + kReadChunk;  // cannot happen while the scanner bounds the head
        }
        auto bigger = std::make_unique_for_overwrite<char[]>(cap);
        std::memcpy(bigger.get(), buf_.get(), end_);
        buf_ = std::move(bigger);
        cap_ = cap;
      }
    }
    return {buf_.get() + end_, cap_ - end_};
  }
  void commit(std::size_t n) { end_ += n; }
  // The bytes the storage takes, pending or not.
  std::size_t capacity() const { return cap_; }
  // Frees the storage when nothing is pending.
  void release() {
    if (empty()) {
      buf_.reset();
      cap_ = 0;
    }
  }

 private:
  std::unique_ptr<char[]> buf_;
  std::size_t cap_ = 0;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// The Date field's text, formatted once per second.
std::string_view currentDate() {
  static thread_local std::time_t cachedSecond = -1;
  static thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    cachedSecond = now;
    cached = formatHttpDate(now);
  }
  return cached;
}

// File spans up to this size are read into the head's buffer rather than sent with sendfile.
constexpr std::uint64_t kInlineFileBytes = std::uint64_t{16} * 1024;

// Appends `length` bytes of the file from `offset` to out; false (logged, out then holds what
// was read) when the file ends first, as when it shrank since the answer was made.
bool readSpan(int fd, std::uint64_t offset, std::uint64_t length, std::string& out) {
  std::size_t at = out.size();
  out.resize(at + length);
  auto off = static_cast<off_t>(offset);
  while (at < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + at, out.size() - at, off);
    if (n > 0) {
      at += static_cast<std::size_t>(n);
      off += n;
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n == 0) {
      log::print("respond: the file ended before its announced length");
    } else {
      log::print(Error::fromErrno(errno).wrap("read"));
    }
    out.resize(at);
    return false;
  }
  return true;
}

class Connection;

class ConnectionExchange final : public Exchange {
 public:
  ConnectionExchange(Connection& c, Request& req, bool keepAlive)
      : conn_(c), req_(req), keepAlive_(keepAlive) {}
  Request& request() override { return req_; }
  asio::awaitable<bool> respond(Response response) override;
  tcp::socket takeSocket(std::string& pending) override;
  MemoryBudget& budget() override;

  bool responded = false;
  bool writeFailed = false;
  bool taken = false;

 private:
  Connection& conn_;
  Request& req_;
  bool keepAlive_;
};

class Connection {
 public:
  Connection(tcp::socket socket, const Handler& handler, MemoryBudget& budget)
      : socket_(std::move(socket)),
        handler_(handler),
        budget_(budget),
        account_(budget, socket_.native_handle()) {}

  asio::awaitable<void> run();

 private:
  friend class ConnectionExchange;

  // Tells the budget what this connection holds across the wait that follows.
  void holdForWait() { account_.hold(buf_.capacity() + writing_); }
  asio::awaitable<bool> readMore();
  asio::awaitable<bool> sendAll(iovec* iov, int count, bool more);
  asio::awaitable<bool> sendFile(int fd, std::uint64_t offset, std::uint64_t length);
  asio::awaitable<bool> write(const Response& r, bool headOnly, ConnectionField connection);
  asio::awaitable<bool> writeParts(const Response& r, std::string& head, bool withBody);
  asio::awaitable<void> closeAfter(std::string_view answer);
  asio::awaitable<void> lingerClose();
  asio::awaitable<void> drain();

  tcp::socket socket_;
  const Handler& handler_;
  MemoryBudget& budget_;
  // Declared after socket_: it leaves the budget before the descriptor is closed.
  BudgetAccount account_;
  ReadBuffer buf_;
  std::size_t writing_ = 0;  // bytes of the answer being written, head and text
};

asio::awaitable<bool> ConnectionExchange::respond(Response response) {
  if (responded || taken) {
    co_return false;
  }
  responded = true;
  ConnectionField field = !keepAlive_              ? ConnectionField::close
                          : req_.versionMinor == 0 ? ConnectionField::keepAlive
                                                   : ConnectionField::none;
  bool ok = co_await conn_.write(response, req_.method == "HEAD", field);
  writeFailed = !ok;
  co_return ok;
}

tcp::socket ConnectionExchange::takeSocket(std::string& pending) {
  taken = true;
  std::string_view rest = conn_.buf_.view();
  pending.assign(rest.data(), rest.size());
  conn_.buf_.consume(rest.size());
  conn_.buf_.release();
  // The new owner keeps its own account (see budget()).
  conn_.account_.detach();
  return std::move(conn_.socket_);
}

MemoryBudget& ConnectionExchange::budget() {
  return conn_.budget_;
}

asio::awaitable<bool> Connection::readMore() {
  int fd = socket_.native_handle();
  bool waited = false;
  if (buf_.empty()) {
    // Nothing pending: wait without holding a buffer (the idle kept-alive case).
    buf_.release();
    holdForWait();
    auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, kTok);
    if (ec) {
      co_return false;
    }
    waited = true;
  }
  while (true) {
    auto [data, room] = buf_.prepare();
    ssize_t n = ::recv(fd, data, room, 0);
    if (n > 0) {
      buf_.commit(static_cast<std::size_t>(n));
      co_return true;
    }
    if (n == 0) {
      co_return false;  // the client closed
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      co_return false;  // reset or similar: the client is gone
    }
    if (waited && buf_.empty()) {
      buf_.release();
    }
    holdForWait();
    auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, kTok);
    if (ec) {
      co_return false;
    }
    waited = true;
  }
}

asio::awaitable<bool> Connection::sendAll(iovec* iov, int count, bool more) {
  int fd = socket_.native_handle();
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        co_return false;
      }
      holdForWait();
      auto [ec] = co_await socket_.async_wait(tcp::socket::wait_write, kTok);
      if (ec) {
        co_return false;
      }
      continue;
    }
    if (n > 0) {
      account_.progressed();
    }
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  co_return true;
}

asio::awaitable<bool> Connection::sendFile(int fd, std::uint64_t offset, std::uint64_t length) {
  int out = socket_.native_handle();
  auto off = static_cast<off_t>(offset);
  std::uint64_t left = length;
  while (left > 0) {
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, 1u << 30));
    ssize_t n = ::sendfile(out, fd, &off, chunk);
    if (n > 0) {
      account_.progressed();
      left -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) {
      // The file shrank since the answer was made: its length cannot be kept.
      log::print("respond: the file ended before its announced length");
      co_return false;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      if (errno != EPIPE && errno != ECONNRESET && errno != ENOTCONN) {
        log::print(Error::fromErrno(errno).wrap("sendfile"));  // a read failure of the file
      }
      co_return false;
    }
    holdForWait();
    auto [ec] = co_await socket_.async_wait(tcp::socket::wait_write, kTok);
    if (ec) {
      co_return false;
    }
  }
  co_return true;
}

asio::awaitable<bool> Connection::write(const Response& r, bool headOnly,
                                        ConnectionField connection) {
  std::string head;
  head.reserve(256);
  writeResponseHead(head, r, currentDate(), connection);
  bool withBody = !headOnly && statusHasBody(r.status);
  bool inlined = true;
  if (withBody && r.body.size() == 1 && r.body[0].fromFile &&
      r.body[0].length <= kInlineFileBytes && r.file.valid()) {
    // A small file goes out in the head's sendmsg: one system call instead of two. When the
    // file ended early, what there is goes out, then the connection ends (as with sendfile).
    inlined = readSpan(r.file.get(), r.body[0].offset, r.body[0].length, head);
    withBody = false;
  }
  // What this answer holds until it is written: the head and the text parts (a HEAD answer's
  // text is freed only with the response, so it counts too). File spans hold no memory.
  writing_ = head.size();
  for (const BodyPart& part : r.body) {
    writing_ += part.text.size();
  }
  if (!inlined) {
    iovec iov{head.data(), head.size()};
    (void)co_await sendAll(&iov, 1, false);
    writing_ = 0;
    co_return false;
  }
  const bool ok = co_await writeParts(r, head, withBody);
  writing_ = 0;
  co_return ok;
}

asio::awaitable<bool> Connection::writeParts(const Response& r, std::string& head, bool withBody) {
  std::size_t next = 0;
  // Gather the head and the text parts up to each file span into one sendmsg; the span then
  // goes out with sendfile.
  constexpr int kMaxIov = 16;
  iovec iov[kMaxIov];
  int count = 0;
  iov[count++] = {head.data(), head.size()};
  while (true) {
    while (withBody && next < r.body.size() && !r.body[next].fromFile && count < kMaxIov) {
      const std::string& t = r.body[next++].text;
      if (!t.empty()) {
        iov[count++] = {const_cast<char*>(t.data()), t.size()};
      }
    }
    bool fileNext = withBody && next < r.body.size() && r.body[next].fromFile;
    bool moreText = withBody && next < r.body.size() && !fileNext;
    if (count > 0 && !co_await sendAll(iov, count, fileNext || moreText)) {
      co_return false;
    }
    count = 0;
    if (fileNext) {
      const BodyPart& part = r.body[next++];
      if (!r.file.valid()) {
        log::print("respond: a file span without a file");
        co_return false;
      }
      if (!co_await sendFile(r.file.get(), part.offset, part.length)) {
        co_return false;
      }
    }
    if (!withBody || next >= r.body.size()) {
      co_return true;
    }
  }
}

asio::awaitable<void> Connection::drain() {
  static thread_local char scratch[kReadChunk];
  int fd = socket_.native_handle();
  while (true) {
    auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, kTok);
    if (ec) {
      co_return;
    }
    ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      co_return;
    }
  }
}

asio::awaitable<void> Connection::lingerClose() {
  using namespace asio::experimental::awaitable_operators;
  buf_.consume(buf_.view().size());
  buf_.release();
  holdForWait();
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  asio::steady_timer timer(socket_.get_executor(), kLingerTime);
  co_await (drain() || timer.async_wait(asio::use_awaitable));
  account_.detach();
  socket_.close(ignored);
}

asio::awaitable<void> Connection::closeAfter(std::string_view answer) {
  iovec iov{const_cast<char*>(answer.data()), answer.size()};
  if (co_await sendAll(&iov, 1, false)) {
    co_await lingerClose();
  }
}

asio::awaitable<void> Connection::run() {
  boost::system::error_code ec;
  if (socket_.set_option(tcp::no_delay(true), ec); ec) {
    co_return;
  }
  if (socket_.native_non_blocking(true, ec); ec) {
    co_return;
  }
  while (true) {
    HeadScanner scanner;
    HeadScan scan;
    while (true) {
      scan = scanner.scan(buf_.view());
      buf_.consume(scan.skip);
      if (scan.status != HeadStatus::needMore) {
        break;
      }
      if (!co_await readMore()) {
        co_return;  // the client closed or went away between or inside requests
      }
    }
    if (scan.status == HeadStatus::tooLarge) {
      co_await closeAfter(kHeadTooLargeAnswer);
      co_return;
    }
    account_.progressed();

    Request req;
    BodyFraming framing;
    if (parseHead(buf_.view().substr(0, scan.length), req, framing) != ParseStatus::ok ||
        !namesItsHost(req)) {
      co_await closeAfter(kBadRequestAnswer);
      co_return;
    }
    buf_.consume(scan.length);
    bool keepAlive = keepsAlive(req);

    ConnectionExchange exchange(*this, req, keepAlive);
    co_await handler_(exchange);
    if (exchange.taken) {
      co_return;  // the handler owned the socket; it is closed already or elsewhere
    }
    if (!exchange.responded) {
      co_await exchange.respond(Response{});
    }
    if (exchange.writeFailed) {
      co_return;
    }

    // Skip this request's body so the next request starts where it should.
    BodySkipper body(framing);
    while (!body.done()) {
      buf_.consume(body.feed(buf_.view()));
      if (body.failed()) {
        co_await lingerClose();
        co_return;
      }
      if (body.done()) {
        break;
      }
      if (!keepAlive) {
        break;  // closing anyway: the linger below drops the rest
      }
      if (!co_await readMore()) {
        co_return;
      }
    }
    if (!keepAlive) {
      if (!buf_.empty() || !body.done()) {
        co_await lingerClose();
      } else {
        socket_.shutdown(tcp::socket::shutdown_send, ec);
      }
      co_return;
    }
  }
}

// Counts open connections; when the last one ends, the memory freed by the connections goes back
// to the system, so a burst of connections leaves no lasting growth of the process behind.
std::atomic<int> openConnections{0};

class OpenConnection {
 public:
  OpenConnection() { openConnections.fetch_add(1, std::memory_order_relaxed); }
  ~OpenConnection() {
    if (openConnections.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      ::malloc_trim(0);
    }
  }
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;
};

}  // namespace

asio::awaitable<void> serveConnection(tcp::socket socket, std::shared_ptr<const Handler> handler,
                                      MemoryBudget& budget) {
  OpenConnection open;  // destroyed after the connection, also when it throws
  Connection c(std::move(socket), *handler, budget);
  co_await c.run();
}

}  // namespace quenzel::http
