// The connection: reads into a buffer that keeps small heads in the connection itself and takes
// heap storage only for larger ones (freed whenever nothing is pending, so an idle kept-alive
// connection holds none), finds and parses each head, answers it, writes with sendmsg(2) and
// sendfile(2) on the non-blocking socket, and skips the request body before the next pipelined
// request. The request's records point into the head, which stays in the buffer until the
// exchange ends. Before every wait for the client the connection tells its budget account what
// it holds (heap storage, the request's own records and the answer being written), so the
// common request that is read and answered at once costs the budget nothing; while the budget is
// spent it reads no new request.
#include "http/connection.h"

#include <malloc.h>
#include <sys/mman.h>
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
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "base/log.h"
#include "http/date.h"
#include "http/request_parser.h"
#include "http/wire.h"

namespace quenzel::http {
namespace {

using asio::ip::tcp;
constexpr auto kTok = asio::as_tuple(asio::use_awaitable);

// Heads up to this size (nearly all) are read into the connection's own storage; a larger one,
// or a burst of pipelined requests, moves to storage of kReadChunk bytes, which grows (up to the
// head limit) only for a large head.
constexpr std::size_t kInlineBytes = 1024;
constexpr std::size_t kReadChunk = std::size_t{16} * 1024;

// After an answer that closes the connection, what the client still sends is read and dropped
// for at most this long, so that closing with unread bytes does not reset the connection
// before the client has read the answer.
constexpr auto kLingerTime = std::chrono::seconds(2);

// While the budget is spent, a connection that wants to read looks again this often.
constexpr auto kRoomPoll = std::chrono::milliseconds(10);

// Storage for a head larger than the connection's own, mapped from the system directly: freed,
// it goes back to the system at once, and it leaves no holes in the heap that answers are made
// in (a flood of large unfinished heads, grown by steps and closed in any order, otherwise keeps
// the process a tenth larger than what it holds), and it grows without copying (mremap).
class HeadStorage {
 public:
  HeadStorage() = default;
  HeadStorage(HeadStorage&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  HeadStorage& operator=(HeadStorage&& o) noexcept {
    if (this != &o) {
      reset();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  HeadStorage(const HeadStorage&) = delete;
  HeadStorage& operator=(const HeadStorage&) = delete;
  ~HeadStorage() { reset(); }

  char* data() const { return data_; }
  std::size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

  // Makes the storage `size` bytes large, keeping its bytes; throws std::bad_alloc on failure.
  void resize(std::size_t size) {
    void* p = data_ == nullptr ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                               : ::mremap(data_, size_, size, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) {
      throw std::bad_alloc();
    }
    data_ = static_cast<char*>(p);
    size_ = size;
  }
  void reset() {
    if (data_ != nullptr) {
      ::munmap(data_, size_);
      data_ = nullptr;
      size_ = 0;
    }
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

class ReadBuffer {
 public:
  ReadBuffer() = default;
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  std::string_view view() const { return {data() + start_, end_ - start_}; }
  bool empty() const { return start_ == end_; }
  void consume(std::size_t n) {
    start_ += n;
    if (start_ == end_) {
      start_ = end_ = 0;
    }
  }
  // Room for more bytes at the end, moving or growing the storage when it is full.
  std::pair<char*, std::size_t> prepare() {
    if (end_ == capacity()) {
      if (start_ > 0) {
        std::memmove(data(), data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
      } else {
        std::size_t cap = heap_ ? std::min(heap_.size() * 2, kMaxHeadBytes) : kReadChunk;
        if (cap < capacity() + 1) {
          cap = capacity() + kReadChunk;  // cannot happen while the scanner bounds the head
        }
        const bool moving = !heap_;
        heap_.resize(cap);
        if (moving) {
          std::memcpy(heap_.data(), inline_, end_);
        }
      }
    }
    return {data() + end_, capacity() - end_};
  }
  void commit(std::size_t n) { end_ += n; }
  // The size of the storage beyond the connection's own.
  std::size_t heapCapacity() const { return heap_.size(); }
  // Frees that storage when nothing is pending.
  void release() {
    if (empty()) {
      heap_.reset();
    }
  }

 private:
  char* data() { return heap_ ? heap_.data() : inline_; }
  const char* data() const { return heap_ ? heap_.data() : inline_; }
  std::size_t capacity() const { return heap_ ? heap_.size() : kInlineBytes; }

  HeadStorage heap_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  char inline_[kInlineBytes];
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

// One connection, served top to bottom: read a head, answer it, skip its body, and again while
// the connection is kept alive. The exchange below reaches it only through the operations of
// the request being answered (respond, handOver, budget).
class Connection {
 public:
  Connection(tcp::socket socket, const Handler& handler, MemoryBudget& budget)
      : socket_(std::move(socket)),
        handler_(handler),
        budget_(budget),
        account_(budget, socket_.native_handle()) {}

  asio::awaitable<void> run();

  // Writes one complete response to req; false when the client has gone.
  asio::awaitable<bool> respond(const Request& req, const Response& response, bool keepAlive);
  // Hands the socket over; pending receives the bytes that arrived after the head. The
  // connection holds nothing of the request afterwards and leaves the budget.
  tcp::socket handOver(std::string& pending);
  MemoryBudget& budget() { return budget_; }

 private:
  enum class Answered {
    answered,    // go on with the body and the next request
    ended,       // the client has gone
    handedOver,  // the handler owns the socket
  };

  // The length of the next complete head, at the front of the buffer; nullopt when the
  // connection has ended (the client went away, or the head was too large and is answered).
  asio::awaitable<std::optional<std::size_t>> readHead();
  asio::awaitable<Answered> answer(Request& req, bool keepAlive);
  // Reads past the request's body; false when the connection has ended.
  asio::awaitable<bool> skipBody(const BodyFraming& framing, bool keepAlive);

  // Tells the budget what this connection holds across the wait that follows.
  void holdForWait() {
    account_.hold(buf_.heapCapacity() + writing_ +
                  (request_ != nullptr ? request_->heldBytes() : 0));
  }
  // Whose turn it is while a connection waits for room: the client's (more of a head to read),
  // or the server's (a complete request to answer), when the wait is no sign of a stopped
  // client.
  enum class WaitingFor { client, server };
  // Called while the budget is spent: waits for others' holdings to drain; false when a sweep
  // closed this connection meanwhile.
  asio::awaitable<bool> waitForRoom(WaitingFor waiting);
  // Reads what arrives next into the buffer; false when the client closed or is gone. Bytes of a
  // head are read only while the budget has room.
  asio::awaitable<bool> readMore(bool forHead);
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
  std::size_t headLength_ = 0;        // the head being answered, at the front of the buffer
  const Request* request_ = nullptr;  // the request being answered: its records count
  std::size_t writing_ = 0;           // bytes of the answer being written, head and text
};

// The handler's view of one request: at most one answer, or the socket handed over.
class ConnectionExchange final : public Exchange {
 public:
  ConnectionExchange(Connection& c, Request& req, bool keepAlive)
      : conn_(c), req_(req), keepAlive_(keepAlive) {}

  Request& request() override { return req_; }
  asio::awaitable<bool> respond(Response response) override {
    if (responded_ || handedOver_) {
      co_return false;
    }
    responded_ = true;
    written_ = co_await conn_.respond(req_, response, keepAlive_);
    co_return written_;
  }
  tcp::socket takeSocket(std::string& pending) override {
    handedOver_ = true;
    // Its views point into the head, which goes with the buffer; the record's own storage goes
    // with `released` (an assignment would keep the strings' capacity).
    const Request released = std::move(req_);
    req_ = Request{};
    return conn_.handOver(pending);
  }
  MemoryBudget& budget() override { return conn_.budget(); }

  bool responded() const { return responded_; }
  bool handedOver() const { return handedOver_; }
  bool writeFailed() const { return responded_ && !written_; }

 private:
  Connection& conn_;
  Request& req_;
  bool keepAlive_;
  bool responded_ = false;
  bool written_ = false;
  bool handedOver_ = false;
};

asio::awaitable<bool> Connection::respond(const Request& req, const Response& response,
                                          bool keepAlive) {
  const ConnectionField field = !keepAlive              ? ConnectionField::close
                                : req.versionMinor == 0 ? ConnectionField::keepAlive
                                                        : ConnectionField::none;
  co_return co_await write(response, req.method == "HEAD", field);
}

tcp::socket Connection::handOver(std::string& pending) {
  const std::string_view rest = buf_.view().substr(headLength_);
  pending.assign(rest.data(), rest.size());
  buf_.consume(buf_.view().size());
  buf_.release();
  request_ = nullptr;
  // The new owner keeps its own account (see Exchange::budget).
  account_.detach();
  return std::move(socket_);
}

asio::awaitable<bool> Connection::waitForRoom(WaitingFor waiting) {
  asio::steady_timer timer(socket_.get_executor());
  do {
    if (waiting == WaitingFor::server) {
      account_.progressed();  // not stopped: waiting on the server
    }
    holdForWait();
    budget_.sweepWhenDue();
    if (account_.evicted()) {
      co_return false;
    }
    timer.expires_after(kRoomPoll);
    (void)co_await timer.async_wait(kTok);
  } while (budget_.spent());
  co_return !account_.evicted();
}

asio::awaitable<bool> Connection::readMore(bool forHead) {
  if (forHead && budget_.spent() && !co_await waitForRoom(WaitingFor::client)) {
    co_return false;
  }
  buf_.release();  // when nothing is pending: an idle connection waits without heap storage
  auto [data, room] = buf_.prepare();
  holdForWait();
  // The read is tried at once only when the socket may have bytes (Asio knows from the last
  // read and the readiness events), and a wait for them costs no system call of its own.
  auto [ec, n] = co_await socket_.async_read_some(asio::buffer(data, room), kTok);
  if (ec) {
    co_return false;  // the client closed, reset, or a sweep shut the socket down
  }
  buf_.commit(n);
  co_return true;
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

asio::awaitable<std::optional<std::size_t>> Connection::readHead() {
  HeadScanner scanner;
  while (true) {
    const HeadScan scan = scanner.scan(buf_.view());
    buf_.consume(scan.skip);
    switch (scan.status) {
      case HeadStatus::complete:
        account_.progressed();
        co_return scan.length;
      case HeadStatus::tooLarge:
        co_await closeAfter(kHeadTooLargeAnswer);
        co_return std::nullopt;
      case HeadStatus::needMore:
        break;
    }
    if (!co_await readMore(true)) {
      co_return std::nullopt;  // the client closed or went away between or inside requests
    }
  }
}

asio::awaitable<Connection::Answered> Connection::answer(Request& req, bool keepAlive) {
  ConnectionExchange exchange(*this, req, keepAlive);
  request_ = &req;
  co_await handler_(exchange);
  request_ = nullptr;
  if (exchange.handedOver()) {
    co_return Answered::handedOver;  // closed already or owned elsewhere
  }
  if (!exchange.responded()) {
    (void)co_await exchange.respond(Response{});
  }
  co_return exchange.writeFailed() ? Answered::ended : Answered::answered;
}

asio::awaitable<bool> Connection::skipBody(const BodyFraming& framing, bool keepAlive) {
  BodySkipper body(framing);
  while (true) {
    buf_.consume(body.feed(buf_.view()));
    if (body.failed()) {
      co_await lingerClose();
      co_return false;
    }
    if (body.done() || !keepAlive) {
      break;  // when closing anyway, the linger below drops the rest
    }
    if (!co_await readMore(false)) {
      co_return false;
    }
  }
  if (keepAlive) {
    co_return true;
  }
  if (!buf_.empty() || !body.done()) {
    co_await lingerClose();
  } else {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
  }
  co_return false;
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
    const std::optional<std::size_t> head = co_await readHead();
    if (!head) {
      co_return;
    }
    Request req;
    BodyFraming framing;
    if (parseHead(buf_.view().substr(0, *head), req, framing) != ParseStatus::ok ||
        !namesItsHost(req)) {
      co_await closeAfter(kBadRequestAnswer);
      co_return;
    }
    headLength_ = *head;
    const bool keepAlive = keepsAlive(req);
    // No new answer is made while the budget is spent; the client has done its part meanwhile.
    if (budget_.spent() && !co_await waitForRoom(WaitingFor::server)) {
      co_return;
    }
    if (co_await answer(req, keepAlive) != Answered::answered) {
      co_return;
    }
    // The request is answered: its head goes, and req with it.
    buf_.consume(*head);
    headLength_ = 0;
    if (!co_await skipBody(framing, keepAlive)) {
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
