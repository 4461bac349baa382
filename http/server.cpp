// The server: an accept loop and one coroutine per connection on a single io_context. The
// connection reads with recv(2) into a buffer that exists only while bytes are pending, finds
// and parses each head, runs the handler, writes with sendmsg(2) and sendfile(2) on the
// non-blocking socket, and skips the request body before the next pipelined request. A
// connection's failure or exception ends that connection only.
#include "http/server.h"

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
constexpr std::size_t kReadChunk = 16 * 1024;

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

Error describe(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) {
    return Error::fromErrno(ec.value());
  }
  return Error(ec.message());
}

// What both the server and its connections share; kept alive by every coroutine that uses it.
struct State {
  State(asio::io_context& io, Handler h) : acceptor(io), handler(std::move(h)) {}
  tcp::acceptor acceptor;
  Handler handler;
  Error failure;  // why the accept loop ended, when it ended on its own
  bool failed = false;
};

class Connection;

class ConnectionExchange final : public Exchange {
 public:
  ConnectionExchange(Connection& c, Request& req, bool keepAlive)
      : conn_(c), req_(req), keepAlive_(keepAlive) {}
  Request& request() override { return req_; }
  asio::awaitable<bool> respond(Response response) override;
  tcp::socket takeSocket(std::string& pending) override;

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
  Connection(tcp::socket socket, std::shared_ptr<State> state)
      : socket_(std::move(socket)), state_(std::move(state)) {}

  asio::awaitable<void> run();

 private:
  friend class ConnectionExchange;

  asio::awaitable<bool> readMore();
  asio::awaitable<bool> sendAll(iovec* iov, int count, bool more);
  asio::awaitable<bool> sendFile(int fd, std::uint64_t offset, std::uint64_t length);
  asio::awaitable<bool> write(const Response& r, bool headOnly, ConnectionField connection);
  asio::awaitable<void> closeAfter(std::string_view answer);
  asio::awaitable<void> lingerClose();
  asio::awaitable<void> drain();

  tcp::socket socket_;
  std::shared_ptr<State> state_;
  ReadBuffer buf_;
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
  return std::move(conn_.socket_);
}

asio::awaitable<bool> Connection::readMore() {
  int fd = socket_.native_handle();
  bool waited = false;
  if (buf_.empty()) {
    // Nothing pending: wait without holding a buffer (the idle kept-alive case).
    buf_.release();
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
      auto [ec] = co_await socket_.async_wait(tcp::socket::wait_write, kTok);
      if (ec) {
        co_return false;
      }
      continue;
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
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  asio::steady_timer timer(socket_.get_executor(), kLingerTime);
  co_await (drain() || timer.async_wait(asio::use_awaitable));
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
  socket_.set_option(tcp::no_delay(true), ec);
  socket_.native_non_blocking(true, ec);
  if (ec) {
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
    co_await state_->handler(exchange);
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
class OpenConnection {
 public:
  OpenConnection() { count_.fetch_add(1, std::memory_order_relaxed); }
  ~OpenConnection() {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      ::malloc_trim(0);
    }
  }
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;

 private:
  static inline std::atomic<int> count_{0};
};

asio::awaitable<void> serveConnection(tcp::socket socket, std::shared_ptr<State> state) {
  OpenConnection open;  // destroyed after the connection, also when it throws
  Connection c(std::move(socket), std::move(state));
  co_await c.run();
}

// Accept failures that pass: resource shortages and connections that died while queued.
bool isTransientAcceptError(int err) {
  switch (err) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EINTR:
    case EAGAIN:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// A completion handler for a spawned task: an exception that escaped the task is logged under
// `what`, and ends only that task.
auto logEscaped(const char* what) {
  return [what](std::exception_ptr p) {
    if (!p) {
      return;
    }
    try {
      std::rethrow_exception(p);
    } catch (const std::exception& e) {
      log::print(what, e.what());
    } catch (...) {
      log::print(what, "unknown exception");
    }
  };
}

asio::awaitable<void> acceptLoop(std::shared_ptr<State> state) {
  auto executor = co_await asio::this_coro::executor;
  bool failing = false;  // a run of failures is logged once
  while (true) {
    auto [ec, socket] = co_await state->acceptor.async_accept(kTok);
    if (ec == asio::error::operation_aborted || !state->acceptor.is_open()) {
      co_return;
    }
    if (ec) {
      Error e = describe(ec).wrap("accept");
      if (!failing) {
        log::print(e);
      }
      failing = true;
      if (ec.category() != boost::system::system_category() ||
          !isTransientAcceptError(ec.value())) {
        state->failure = e;
        state->failed = true;
        co_return;
      }
      // Out of descriptors or memory: give connections time to end instead of spinning.
      asio::steady_timer pause(executor, std::chrono::milliseconds(50));
      (void)co_await pause.async_wait(kTok);
      continue;
    }
    failing = false;
    // Each connection runs on a strand of its own: its tasks never run at the same time, while
    // different connections run on every thread that serves the io_context.
    asio::co_spawn(asio::make_strand(executor), serveConnection(std::move(socket), state),
                   logEscaped("connection:"));
  }
}

class ServerImpl final : public Server {
 public:
  explicit ServerImpl(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~ServerImpl() override {
    boost::system::error_code ignored;
    state_->acceptor.close(ignored);
  }
  std::uint16_t port() const override {
    boost::system::error_code ec;
    return state_->acceptor.local_endpoint(ec).port();
  }
  void start() override {
    auto& io = static_cast<asio::io_context&>(state_->acceptor.get_executor().context());
    asio::co_spawn(io, acceptLoop(state_), logEscaped("accept:"));
  }
  const State& state() const { return *state_; }

 private:
  std::shared_ptr<State> state_;
};

// Opens, configures, binds and listens; the error names the failing step.
Result<void> openAcceptor(tcp::acceptor& a, const tcp::endpoint& ep, bool dualStack) {
  boost::system::error_code ec;
  auto fail = [&](std::string_view step) { return describe(ec).wrap(step); };
  if (a.open(ep.protocol(), ec); ec) {
    return fail("socket");
  }
  boost::system::error_code ignored;
  if (dualStack && (a.set_option(asio::ip::v6_only(false), ec), ec)) {
    a.close(ignored);
    return fail("setsockopt");
  }
  if (a.set_option(tcp::acceptor::reuse_address(true), ec); ec) {
    a.close(ignored);
    return fail("setsockopt");
  }
  if (a.bind(ep, ec); ec) {
    a.close(ignored);
    return fail("bind");
  }
  if (a.listen(asio::socket_base::max_listen_connections, ec); ec) {
    a.close(ignored);
    return fail("listen");
  }
  return {};
}

Result<std::unique_ptr<ServerImpl>> listenImpl(asio::io_context& io, std::string_view address,
                                               Handler handler) {
  // A write to a connection the client has closed must fail with EPIPE, not end the process
  // (sendfile has no MSG_NOSIGNAL).
  std::signal(SIGPIPE, SIG_IGN);
  // Every kept-alive connection holds a descriptor: allow as many as the hard limit does.
  if (rlimit lim{}; ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &lim);
  }

  std::string context = "listen tcp " + std::string(address);
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return Error(context + ": missing port in address");
  }
  std::string_view host = address.substr(0, colon);
  std::string_view portText = address.substr(colon + 1);
  unsigned port = 0;
  auto [end, perr] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || perr != std::errc() || end != portText.data() + portText.size() ||
      port > 65535) {
    return Error(context + ": invalid port");
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }

  auto state = std::make_shared<State>(io, std::move(handler));
  auto p = static_cast<std::uint16_t>(port);
  if (host.empty()) {
    // Every interface: one dual-stack IPv6 socket, or IPv4 alone where IPv6 is unavailable.
    Result<void> r = openAcceptor(state->acceptor, tcp::endpoint(tcp::v6(), p), true);
    if (!r) {
      int err = r.error().code();
      if (err != EAFNOSUPPORT && err != EADDRNOTAVAIL && err != EPROTONOSUPPORT) {
        return r.error().wrap(context);
      }
      Result<void> v4 = openAcceptor(state->acceptor, tcp::endpoint(tcp::v4(), p), false);
      if (!v4) {
        return v4.error().wrap(context);
      }
    }
  } else {
    boost::system::error_code ec;
    asio::ip::address ip = asio::ip::make_address(std::string(host), ec);
    tcp::endpoint ep;
    if (!ec) {
      ep = tcp::endpoint(ip, p);
    } else {
      tcp::resolver resolver(io);
      auto results = resolver.resolve(std::string(host), std::string(portText), ec);
      if (ec) {
        return describe(ec).wrap("lookup " + std::string(host)).wrap(context);
      }
      if (results.empty()) {
        return Error("lookup " + std::string(host) + ": no such host").wrap(context);
      }
      ep = results.begin()->endpoint();
    }
    if (Result<void> r = openAcceptor(state->acceptor, ep, false); !r) {
      return r.error().wrap(context);
    }
  }
  return std::make_unique<ServerImpl>(std::move(state));
}

}  // namespace

Result<std::unique_ptr<Server>> Server::listen(asio::io_context& io, std::string_view address,
                                               Handler handler) {
  auto r = listenImpl(io, address, std::move(handler));
  if (!r) {
    return r.error();
  }
  return std::unique_ptr<Server>(std::move(r).value());
}

namespace {

// One serving thread per CPU this process may run on, at most kMaxThreads: conversions for
// different connections (many pages on one file, say) then run side by side, while a process
// pinned to one CPU keeps a single thread.
constexpr unsigned kMaxThreads = 8;

unsigned servingThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned n = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return std::clamp(n, 1u, kMaxThreads);
}

// Runs the io_context until it has no more work; an exception that escapes a handler is logged
// and the loop goes on.
void runLoop(asio::io_context& io) {
  while (true) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      log::print("serve:", e.what());
    } catch (...) {
      log::print("serve: unknown exception");
    }
  }
}

}  // namespace

Error serve(std::string_view address, Handler handler) {
  const unsigned threads = servingThreads();
  asio::io_context io(static_cast<int>(threads));
  auto r = listenImpl(io, address, std::move(handler));
  if (!r) {
    return r.error();
  }
  std::unique_ptr<ServerImpl> server = std::move(r).value();
  server->start();
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (unsigned i = 1; i < threads; ++i) {
    helpers.emplace_back([&io] { runLoop(io); });
  }
  runLoop(io);
  for (std::thread& t : helpers) {
    t.join();
  }
  if (server->state().failed) {
    return server->state().failure.wrap("serve " + std::string(address));
  }
  return Error("serve " + std::string(address) + ": the server stopped");
}

}  // namespace quenzel::http
