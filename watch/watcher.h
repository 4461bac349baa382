// A file-change watcher: the watches one task asked for, over the inotify instance that every
// watcher of the process shares. It delivers events with their kinds, reports a full kernel
// queue as an error, never delivers the kernel's end-of-watch notice, and drops a notification
// without remove or rename when nothing exists at its name any more. Watchers of one file share
// its kernel watch, yet each gets every event under the name it watched. Releasing a watcher
// ends its watches; the instance closes with the last watcher.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "watch/event.h"

namespace quenzel::watch {

namespace asio = boost::asio;

namespace detail {
class Hub;
struct Inbox;
}  // namespace detail

class Watcher {
 public:
  // A watcher whose events arrive on ex (the only executor that may use it). Opens the shared
  // instance if none is open; the error holds the system's message alone ("too many open
  // files").
  static Result<std::unique_ptr<Watcher>> create(const asio::any_io_executor& ex);

  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  // Releases the watcher like close(), without the wake: nothing can be waiting in next() on a
  // watcher that is going away, and the wake's cancel() throws on failure.
  ~Watcher() { release(); }

  // Watches the path in clean form with kWatchMask; returns the watch's id. The error holds the
  // system's message alone ("no such file or directory", "no space left on device").
  Result<int> add(std::string_view path);
  // Ends a watch; its notifications still queued are not delivered.
  void remove(int watch);

  // The end of a watcher's deliveries: it has been released.
  struct Closed {};
  // What a watcher delivers: an event, a failure of its own (a full kernel queue, the shared
  // reader stopped), or the end.
  using Next = std::variant<Event, Error, Closed>;
  // The next event or watcher error; Closed once the watcher has been released.
  asio::awaitable<Next> next();
  // The next event or error already received, without waiting; nullopt when none is.
  std::optional<Next> poll();
  // Waits until something more has been received, the time has passed, or the watcher is
  // released, whichever comes first.
  asio::awaitable<void> waitFor(std::chrono::steady_clock::duration limit);

  // Takes in every notification the kernel holds for the process now, for all watchers, and
  // returns the number of the last read made (comparable with Event::batch): every change whose
  // event carries that number or a lower one was complete when this returned.
  std::uint64_t catchUp();

  // Releases the watcher: ends its watches and wakes next().
  void close();
  bool isOpen() const { return open_; }

 private:
  Watcher(detail::Hub& hub, std::shared_ptr<detail::Inbox> inbox);
  // Ends the watches and leaves the shared instance.
  void release();

  detail::Hub& hub_;
  std::shared_ptr<detail::Inbox> inbox_;
  std::vector<std::pair<int, std::string>> watches_;  // id and clean path
  bool open_ = true;
  bool failed_ = false;
};

}  // namespace quenzel::watch
