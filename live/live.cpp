// The live-update handler and its forwarding task. What keeps one connection's tasks apart: the
// HTTP server runs each connection on an executor that never runs two of its handlers at once
// (the event loop of the one thread that runs it, or a strand where several threads run one
// loop), and every task here is spawned on that executor, so the handler, the forwarding task
// and the reader take turns; the watcher's records are posted to that executor too. The
// forwarding task is the only writer until it has ended, and only then may the handler answer a
// close frame. What connections share (the renderings, the watcher's instance) has locks of its
// own.
//
// The forwarding task answers each wake-up once: the event that woke it and every event already
// received are logged one by one and moved through the follow states, and if any of them asks
// for a push the file is read once, as it is then, and pushed once. A file found empty, or
// growing while it was read, is given a short settle first, ended early by the next write, so a
// save that truncates and then writes pushes its text, not an empty or half-written fragment.
#include "live/live.h"

#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/file.h"
#include "base/log.h"
#include "document_name.h"
#include "live/follow.h"
#include "live/rendering.h"
#include "watch/watcher.h"

namespace quenzel::live {
namespace {

namespace asio = boost::asio;

// How long a file found empty or being written is given to receive the rest of the save. Short
// enough that a file really emptied still shows as empty well within 100 ms.
constexpr auto kSettle = std::chrono::milliseconds(30);

// A push whose fragment equals the one pushed less than this long before is left out: the page
// shows it already. The notifications of one save can arrive apart, the second after the first
// reading found the whole text.
constexpr auto kRepeatWindow = std::chrono::milliseconds(50);

// The last push of a connection.
struct LastPush {
  std::shared_ptr<const std::string> html;
  std::uint64_t reading = 0;
  std::chrono::steady_clock::time_point at;

  // The same reading again, whenever it comes, or the same fragment a moment later.
  bool repeats(const Rendering& next, std::chrono::steady_clock::time_point now) const {
    return html && (reading == next.reading ||
                    (now - at < kRepeatWindow && (html == next.html || *html == *next.html)));
  }
};

// The log lines of one wake-up of the forwarding task, written together when it has been
// answered (before its push): one write for all of them, each line whole and stamped as
// log::line stamps it. With many pages open on a file, this halves the writes per save.
class WakeLog {
 public:
  WakeLog() = default;
  WakeLog(const WakeLog&) = delete;
  WakeLog& operator=(const WakeLog&) = delete;
  ~WakeLog() { flush(); }

  // As log::print: the operands joined by single spaces, an Error as its text.
  void print(std::string_view first, std::string_view second) {
    std::string message(first);
    message.push_back(' ');
    message.append(second);
    add(message);
  }
  void print(std::string_view first, const Error& second) { print(first, second.text()); }
  void print(const Error& e) { add(e.text()); }

  void flush() {
    (void)writeAll(STDERR_FILENO, text_);
    text_.clear();
  }

 private:
  void add(std::string_view message) { text_ += log::formatLine(std::time(nullptr), message); }

  std::string text_;
};

// The log lines that carry a document name unquoted, its control characters escaped.
void logConnection(const std::string& path) {
  log::print("websocket", log::escapeControls(path));
}
void logModified(WakeLog& out, const std::string& name) {
  out.print("modified file:", log::escapeControls(name));
}

// What one wake-up of the forwarding task has gathered so far.
struct Wake {
  WakeLog log;
  bool push = false;      // some event asked for a push
  ChangeKey key;          // the reading it wants
  bool ended = false;     // the follow states ended: close the connection
  bool released = false;  // the watcher was released: the task ends
};

// Logs one event or watcher error and moves the follow state on.
void take(Follow& follow, const watch::Watcher::Next& next, Wake& wake) {
  if (std::holds_alternative<watch::Watcher::Closed>(next)) {
    wake.released = true;
    return;
  }
  if (const Error* failure = std::get_if<Error>(&next)) {
    wake.log.print("error:", *failure);
    return;
  }
  const watch::Event& e = std::get<watch::Event>(next);
  const Follow::Step step = follow.onEvent(e);
  switch (step.line) {
    case Follow::Step::Line::none:
      break;
    case Follow::Step::Line::event:
      wake.log.print("event:", watch::textForm(e));
      break;
    case Follow::Step::Line::name:
      wake.log.print("event:", watch::textForm(follow.name(), step.kinds));
      break;
  }
  if (step.error) {
    wake.log.print(*step.error);
  }
  if (step.push) {
    wake.push = true;
    wake.key = ChangeKey{e.batch, 0};
  }
  wake.ended = wake.ended || step.ended;
}

// Takes every event already received, without waiting.
void takeReceived(watch::Watcher& watcher, Follow& follow, Wake& wake) {
  while (!wake.released && !wake.ended) {
    std::optional<watch::Watcher::Next> next = watcher.poll();
    if (!next) {
      wake.released = !watcher.isOpen();
      return;
    }
    take(follow, *next, wake);
  }
}

// Reads the file once for this wake-up and pushes it; a file a writer is at work on is given
// the settle first and read again, with whatever events arrived meanwhile taken into this
// wake-up. A fragment the page received a moment ago is not pushed again.
asio::awaitable<void> pushOnce(watch::Watcher& watcher, websocket::Connection& ws, Follow& follow,
                               SharedRendering& file, Wake& wake, LastPush& last) {
  Rendering r = file.render(wake.key);
  if (r.unsettled) {
    // The settle ends early with the next write, which is usually the save's text.
    const ChangeKey before = wake.key;
    const auto deadline = std::chrono::steady_clock::now() + kSettle;
    for (auto now = std::chrono::steady_clock::now(); now < deadline && wake.key == before;
         now = std::chrono::steady_clock::now()) {
      co_await watcher.waitFor(deadline - now);
      takeReceived(watcher, follow, wake);
      if (wake.released || wake.ended) {
        break;
      }
    }
    if (wake.released) {
      co_return;
    }
    // The save's last write, or the settle's end: the file as it is then.
    r = file.render(ChangeKey{wake.key.batch, r.reading});
  }
  const auto now = std::chrono::steady_clock::now();
  if (last.repeats(r, now)) {
    co_return;
  }
  last = LastPush{r.html, r.reading, now};
  logModified(wake.log, follow.name());
  wake.log.flush();
  co_await writer(ws, std::move(r.html));
}

// The forwarding task: one answer per wake-up until the watcher is released or the follow
// states end.
asio::awaitable<void> forward(watch::Watcher& watcher, websocket::Connection& ws, Follow& follow,
                              SharedRendering& file) {
  LastPush last;
  for (;;) {
    Wake wake;
    take(follow, co_await watcher.next(), wake);
    takeReceived(watcher, follow, wake);
    if (wake.released) {
      co_return;
    }
    if (wake.push) {
      co_await pushOnce(watcher, ws, follow, file, wake, last);
      if (wake.released) {
        co_return;
      }
    }
    if (wake.ended) {
      ws.close();
      co_return;
    }
  }
}

// The half that notices the connection's end by reading (client frames are discarded); with the
// end it releases the watcher, which ends the forwarding task. A connection whose watch could
// not be set up ends at once.
asio::awaitable<websocket::ReadEnd> readHalf(websocket::Connection& ws, watch::Watcher& watcher,
                                             bool watching) {
  websocket::ReadEnd end;
  if (watching) {
    end = co_await ws.readUntilEnd();
  }
  watcher.close();
  if (end.kind != websocket::ReadEnd::Kind::closeFrame) {
    ws.cancel();  // a push in flight to a client that is gone
  }
  co_return end;
}

// The task as an operation of a parallel group, its completion handler without a cancellation
// slot. The group here waits for every task and cancels none; a connected slot would make each
// wait inside the task register a cancellation handler and clear it again.
template <class T>
struct SpawnSignature {
  using type = void(std::exception_ptr, T);
};
template <>
struct SpawnSignature<void> {
  using type = void(std::exception_ptr);
};

template <class T>
auto spawnUncancelled(const asio::any_io_executor& ex, asio::awaitable<T> task) {
  return asio::async_initiate<const asio::deferred_t&, typename SpawnSignature<T>::type>(
      [ex](auto handler, asio::awaitable<T> t) {
        asio::co_spawn(ex, std::move(t),
                       asio::bind_cancellation_slot(asio::cancellation_slot(), std::move(handler)));
      },
      asio::deferred, std::move(task));
}

}  // namespace

asio::awaitable<void> writer(websocket::Connection& ws,
                             std::shared_ptr<const std::string> content) {
  (void)co_await ws.sendText(*content);
}

asio::awaitable<void> serveWs(http::Exchange& ex) {
  const std::string path = documentName(ex.request().var("path"));
  logConnection(path);
  if (isRefused(path)) {
    (void)co_await ex.respond(http::notFound());
    co_return;
  }
  const asio::any_io_executor executor = co_await asio::this_coro::executor;

  // The watch is in place before the client has its 101, so no save after that is missed; its
  // failures are reported only once the connection is upgraded.
  Result<std::unique_ptr<watch::Watcher>> created = watch::Watcher::create(executor);
  std::optional<Follow> follow;
  std::optional<Error> notWatched;
  if (created) {
    follow.emplace(**created, path);
    notWatched = follow->start();
  }

  websocket::Upgrade up = co_await websocket::upgrade(ex);
  if (up.outcome == websocket::Upgrade::Outcome::refused) {
    co_return;
  }
  if (up.outcome == websocket::Upgrade::Outcome::failed) {
    log::print(up.error);
    co_return;
  }
  websocket::Connection& ws = *up.conn;
  if (!created) {
    log::print(created.error());
    ws.close();
    co_return;
  }
  watch::Watcher& watcher = **created;
  if (notWatched) {
    log::print(*notWatched);
  }
  SharedRendering file(path, watcher);

  // Both halves run on this connection's executor and end each other: the reader's end releases
  // the watcher, the forwarding task's end (the followed name is gone for good) closes the
  // socket under the reader. Only when both have ended may the close frame be answered, as the
  // forwarding task is the only writer until then.
  auto [order, forwardFailure, readFailure, end] =
      co_await asio::experimental::make_parallel_group(
          spawnUncancelled(executor, forward(watcher, ws, *follow, file)),
          spawnUncancelled(executor, readHalf(ws, watcher, !notWatched)))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  // A task that threw is a programmer error; it ends the connection's task like any other.
  for (const std::exception_ptr& failure : {forwardFailure, readFailure}) {
    if (failure) {
      std::rethrow_exception(failure);
    }
  }
  if (end.kind == websocket::ReadEnd::Kind::closeFrame) {
    co_await ws.sendClose(end.closeCode);
  }
  ws.close();
}

}  // namespace quenzel::live
