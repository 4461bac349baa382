// A file-change watcher over one inotify instance, read on the event loop through a stream
// descriptor. It delivers events with their kinds, reports a full kernel queue as an error, never
// delivers the kernel's end-of-watch notice, and drops a notification without remove or rename
// when nothing exists at its name any more. Releasing it closes the descriptor and every watch.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "watch/event.h"

namespace quenzel::watch {

namespace asio = boost::asio;

class Watcher {
 public:
  // Opens a non-blocking, close-on-exec inotify instance. The error holds the system's message
  // alone ("too many open files").
  static Result<std::unique_ptr<Watcher>> create(const asio::any_io_executor& ex);

  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher() = default;

  // Watches the path in clean form with kWatchMask; returns the watch's id. The error holds the
  // system's message alone ("no such file or directory", "no space left on device").
  Result<int> add(std::string_view path);
  // Ends a watch; its notifications still queued are not delivered.
  void remove(int watch);

  struct Next {
    enum class Kind { event, error, closed } kind = Kind::closed;
    Event event;
    Error error;
  };
  // The next event or watcher error; closed once the watcher has been released.
  asio::awaitable<Next> next();

  // Releases the watcher: closes the descriptor, which ends every watch and wakes next().
  void close();
  bool isOpen() const { return descriptor_.is_open(); }
  // The number of watches in place.
  std::size_t watchCount() const { return watches_.size(); }

 private:
  Watcher(const asio::any_io_executor& ex, int fd) : descriptor_(ex, fd) {}
  // Turns the record at pos_ into an event; false when it is not delivered.
  bool takeRecord(Next& out);

  asio::posix::stream_descriptor descriptor_;
  std::vector<std::pair<int, std::string>> watches_;  // id and clean path
  // Room for many records; one record needs at most sizeof(inotify_event) + NAME_MAX + 1.
  std::unique_ptr<char[]> buf_;
  std::size_t len_ = 0;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace quenzel::watch
