// The inotify instance that every watcher of the process shares: one descriptor, one watch per
// inode (the kernel hands back the same id for an inode already watched), and one reader that
// hands each notification to the watchers that asked for its watch. Internal to watch/: callers
// use Watcher. One mutex guards the registry and every read of the descriptor; each read's
// records are posted to the watchers' own executors before the mutex is let go, so every
// watcher receives them in the order read, whichever thread read them.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace quenzel::watch::detail {

namespace asio = boost::asio;

// One notification as a watcher receives it. wd is -1 for a notice that concerns every watcher:
// a full kernel queue (mask IN_Q_OVERFLOW) or a failed read (mask 0, entry holds the error text).
struct Record {
  int wd = -1;
  std::uint32_t mask = 0;
  std::string entry;        // the entry's name for a directory watch; empty for a file
  std::uint64_t batch = 0;  // the read that delivered it, unique in the process
};

// A watcher's mailbox. Touched only on its executor: records are appended by posted handlers,
// and the watcher waiting for them sleeps on `wake`.
struct Inbox {
  explicit Inbox(const asio::any_io_executor& ex)
      : executor(ex), wake(ex, asio::steady_timer::time_point::max()) {}

  asio::any_io_executor executor;
  std::deque<Record> records;
  asio::steady_timer wake;
  bool closed = false;
};

class Hub : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;  // NOLINT: the name Asio looks the service up by

  explicit Hub(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  // The process's hub; the loop that runs ex becomes its home when there is none yet.
  static Hub& of(const asio::any_io_executor& ex);

  // A watcher comes: opens the instance if none is open. The error holds the system's message
  // alone ("too many open files").
  Result<void> join();
  // A watcher goes, with its watches (id and path); the instance closes with the last watcher.
  void leave(const Inbox& inbox, const std::vector<std::pair<int, std::string>>& watches);

  // Watches clean for inbox; returns the watch's id. The error holds the system's message alone.
  Result<int> add(const std::string& clean, const std::shared_ptr<Inbox>& inbox);
  // Ends inbox's interest in the watch; the kernel watch ends with the last interest.
  void remove(int wd, const Inbox& inbox);

  // Reads whatever the kernel holds now and hands it out; returns the number of the last read
  // made in the process. Every change reported by a read up to that number was complete before
  // this call returned.
  std::uint64_t catchUp();

 private:
  struct Instance {
    Instance(const asio::any_io_executor& ex, UniqueFd fd)
        : descriptor(ex, fd.release()), buf(std::make_unique<char[]>(kBufferSize)) {}

    // Room for many records; one record needs at most sizeof(inotify_event) + NAME_MAX + 1.
    static constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

    asio::posix::stream_descriptor descriptor;  // owns the instance's descriptor
    std::unique_ptr<char[]> buf;
    // Who asked for each watch; one entry per watcher.
    std::unordered_map<int, std::vector<std::shared_ptr<Inbox>>> subscribers;
    bool failed = false;  // a read failed; nothing more is read
  };

  void shutdown() override;
  // Waits for the descriptor to have something to read; the mutex is held.
  void arm(const std::shared_ptr<Instance>& instance);
  void onReadable(const std::shared_ptr<Instance>& instance, const boost::system::error_code& ec);
  // Reads until the kernel holds nothing more, handing out each read; the mutex is held.
  void drainLocked(Instance& instance);
  // Hands one read's records to their watchers; the mutex is held.
  void handOutLocked(Instance& instance, std::string_view bytes, std::uint64_t batch);
  // Tells every watcher once that reading failed; the mutex is held.
  void failLocked(Instance& instance, const Error& why);
  void dropLocked(Instance& instance, int wd, const Inbox& inbox);

  std::mutex mutex_;
  asio::any_io_executor homeExecutor_;  // the home loop's executor: the instance is read there
  std::shared_ptr<Instance> instance_;
  std::size_t watchers_ = 0;
  bool shutDown_ = false;
};

}  // namespace quenzel::watch::detail
