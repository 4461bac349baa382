// The server: the accept loop, which hands every connection to the event loop with the fewest
// open, and serve(), which ties the listener, the thread pool and the connections together.
#include "http/server.h"

#include <sys/resource.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <exception>
#include <string>
#include <vector>

#include "base/error_code.h"
#include "base/log.h"
#include "http/connection.h"
#include "http/listener.h"
#include "http/thread_pool.h"

namespace quenzel::http {
namespace {

using asio::ip::tcp;
constexpr auto kTok = asio::as_tuple(asio::use_awaitable);

// What the server and its connections share; kept alive by every coroutine that uses it.
struct State {
  State(asio::io_context& io, Handler h, MemoryBudget& b)
      : acceptor(io), handler(std::make_shared<const Handler>(std::move(h))), budget(b) {
    setLoops({&io}, false);
  }
  // The loops that connections are spread over, each given to the one with the fewest open;
  // `ownThreads`: each loop has one thread of its own, so a connection needs no strand.
  void setLoops(std::vector<asio::io_context*> l, bool ownThreads) {
    loops = std::move(l);
    open = std::make_unique<std::atomic<int>[]>(loops.size());
    loopPerThread = ownThreads;
  }
  std::size_t quietestLoop() const {
    std::size_t best = 0;
    for (std::size_t i = 1; i < loops.size(); ++i) {
      if (open[i].load(std::memory_order_relaxed) < open[best].load(std::memory_order_relaxed)) {
        best = i;
      }
    }
    return best;
  }

  tcp::acceptor acceptor;
  std::shared_ptr<const Handler> handler;
  MemoryBudget& budget;
  std::vector<asio::io_context*> loops;
  std::unique_ptr<std::atomic<int>[]> open;  // connections open per loop
  bool loopPerThread = false;
  Error failure;  // why the accept loop ended, when it ended on its own
  bool failed = false;
};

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

// The completion handler of a spawned task. An exception that escaped the task is a programmer
// error: Debug builds let it end the process, where tests see it; other builds log it under
// `what` and end only that task.
auto onTaskEnd(const char* what) {
  return [what](const std::exception_ptr& p) {
    if (!p) {
      return;
    }
#ifndef NDEBUG
    (void)what;
    std::rethrow_exception(p);
#else
    try {
      std::rethrow_exception(p);
    } catch (const std::exception& e) {
      log::print(what, e.what());
    } catch (...) {
      log::print(what, "unknown exception");
    }
#endif
  };
}

asio::awaitable<void> acceptLoop(std::shared_ptr<State> state) {
  auto executor = co_await asio::this_coro::executor;
  bool failing = false;  // a run of failures is logged once
  while (true) {
    const std::size_t loop = state->quietestLoop();
    auto [ec, socket] =
        co_await state->acceptor.async_accept(state->loops[loop]->get_executor(), kTok);
    if (ec == asio::error::operation_aborted || !state->acceptor.is_open()) {
      co_return;
    }
    if (ec) {
      Error e = fromErrorCode(ec).wrap("accept");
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
    // A connection's tasks never run at the same time: on a loop of its own thread by nature,
    // on a loop that several threads run through a strand of its own. The state's handler and
    // budget outlive the connection through the shared pointer.
    state->open[loop].fetch_add(1, std::memory_order_relaxed);
    auto task = [state, loop, socket = std::move(socket)]() mutable -> asio::awaitable<void> {
      co_await serveConnection(std::move(socket), state->handler, state->budget);
      state->open[loop].fetch_sub(1, std::memory_order_relaxed);
    };
    if (state->loopPerThread) {
      asio::co_spawn(state->loops[loop]->get_executor(), std::move(task), onTaskEnd("connection:"));
    } else {
      asio::co_spawn(asio::make_strand(state->loops[loop]->get_executor()), std::move(task),
                     onTaskEnd("connection:"));
    }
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
    asio::co_spawn(io, acceptLoop(state_), onTaskEnd("accept:"));
  }
  const State& state() const { return *state_; }
  State& state() { return *state_; }

 private:
  std::shared_ptr<State> state_;
};

Result<std::unique_ptr<ServerImpl>> listenImpl(asio::io_context& io, std::string_view address,
                                               Handler handler, MemoryBudget& budget) {
  auto state = std::make_shared<State>(io, std::move(handler), budget);
  if (Result<void> r = openListener(state->acceptor, address); !r) {
    return r.error();
  }
  return std::make_unique<ServerImpl>(std::move(state));
}

}  // namespace

Result<std::unique_ptr<Server>> Server::listen(asio::io_context& io, std::string_view address,
                                               Handler handler, MemoryBudget& budget) {
  auto r = listenImpl(io, address, std::move(handler), budget);
  if (!r) {
    return r.error();
  }
  return std::unique_ptr<Server>(std::move(r).value());
}

void prepareProcess() {
  // sendfile has no MSG_NOSIGNAL: without this a client that leaves mid-file ends the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (rlimit lim{}; ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

Error serve(std::string_view address, Handler handler) {
  prepareProcess();
  // One event loop per serving thread: connections are spread over them and stay on theirs,
  // so threads share nothing per request (no common queue or lock).
  const unsigned threads = servingThreads();
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<asio::io_context*> loopPointers;
  for (unsigned i = 0; i < threads; ++i) {
    loops.push_back(std::make_unique<asio::io_context>(1));
    loopPointers.push_back(loops.back().get());
    // A loop opens its descriptors (epoll, its wake-up and timer) with its first I/O object:
    // open them now, so that the first connection does not and the count stays steady.
    asio::steady_timer opener(*loops.back());
  }
  auto r = listenImpl(*loops[0], address, std::move(handler), MemoryBudget::process());
  if (!r) {
    return r.error();
  }
  std::unique_ptr<ServerImpl> server = std::move(r).value();
  server->state().setLoops(loopPointers, true);
  // The other loops have no work until connections come: keep them running meanwhile.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> idle;
  for (unsigned i = 1; i < threads; ++i) {
    idle.push_back(asio::make_work_guard(*loops[i]));
  }
  server->start();
  // The first loop holds the acceptor: once it has run out of work, the others may end too.
  runThreads(loopPointers, [&idle] { idle.clear(); });
  if (server->state().failed) {
    return server->state().failure.wrap("serve " + std::string(address));
  }
  return Error("serve " + std::string(address) + ": the server stopped");
}

}  // namespace quenzel::http
