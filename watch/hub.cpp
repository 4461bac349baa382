// The shared inotify instance. Every read of the descriptor, and every other use of it, happens
// with the mutex held, so the instance can be closed by whichever thread ends the last watcher
// while a wait is pending, and a watcher's catchUp() can read on its own thread between two of
// the home loop's reads. The home loop only waits for the descriptor to become readable and
// then reads it like any caller.
#include "watch/hub.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <unordered_set>
#include <utility>

#include "base/error.h"
#include "base/error_code.h"
#include "watch/decode.h"
#include "watch/event.h"

namespace quenzel::watch::detail {
namespace {

// Reads are numbered across every event loop of the process, so a number names one read.
std::atomic<std::uint64_t> readsMade{0};

// The server runs one event loop per thread, and all of them share one hub: the first loop that
// asks for it becomes the hub's home, where the instance is waited on, until that loop's context
// shuts the hub down. Watchers on other loops receive their records on their own executors.
std::mutex homeMutex;
Hub* home = nullptr;

// What one read hands to one watcher.
struct Delivery {
  std::shared_ptr<Inbox> inbox;
  std::vector<Record> records;
};

void deliver(Delivery d) {
  const asio::any_io_executor ex = d.inbox->executor;
  asio::post(ex, [d = std::move(d)]() mutable {
    Inbox& inbox = *d.inbox;
    if (inbox.closed) {
      return;
    }
    for (Record& r : d.records) {
      inbox.records.push_back(std::move(r));
    }
    inbox.wake.cancel();
  });
}

// One read's records, gathered per watcher in the order read.
class Deliveries {
 public:
  std::vector<Record>& to(const std::shared_ptr<Inbox>& inbox) {
    auto [it, fresh] = index_.try_emplace(inbox.get(), list_.size());
    if (fresh) {
      list_.push_back({inbox, {}});
    }
    return list_[it->second].records;
  }
  // r for every watcher that has a watch, once each however many watches it has.
  void toEveryone(const std::unordered_map<int, std::vector<std::shared_ptr<Inbox>>>& subscribers,
                  const Record& r) {
    std::unordered_set<const Inbox*> told;
    for (const auto& [wd, subs] : subscribers) {
      for (const auto& inbox : subs) {
        if (told.insert(inbox.get()).second) {
          to(inbox).push_back(r);
        }
      }
    }
  }
  void post() {
    for (Delivery& d : list_) {
      deliver(std::move(d));
    }
    list_.clear();
    index_.clear();
  }

 private:
  std::vector<Delivery> list_;
  std::unordered_map<const Inbox*, std::size_t> index_;
};

// The executor under a watcher's strand, so that the home loop's wait does not queue behind that
// one watcher's work; the wait's handler takes the mutex like every other use, so it needs no
// strand of its own.
asio::any_io_executor loopExecutor(const asio::any_io_executor& ex) {
  if (const auto* s = ex.target<asio::strand<asio::any_io_executor>>()) {
    return s->get_inner_executor();
  }
  if (const auto* s = ex.target<asio::strand<asio::io_context::executor_type>>()) {
    return s->get_inner_executor();
  }
  return ex;
}

}  // namespace

asio::execution_context::id Hub::id;

Hub& Hub::of(const asio::any_io_executor& ex) {
  std::lock_guard lock(homeMutex);
  if (home == nullptr) {
    home = &asio::use_service<Hub>(asio::query(ex, asio::execution::context));
    std::lock_guard own(home->mutex_);
    home->homeExecutor_ = loopExecutor(ex);
  }
  return *home;
}

Result<void> Hub::join() {
  std::lock_guard lock(mutex_);
  if (shutDown_) {
    return Error::fromErrno(EBADF);
  }
  if (!instance_) {
    UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd) {
      return Error::fromErrno(errno);
    }
    instance_ = std::make_shared<Instance>(homeExecutor_, std::move(fd));
    arm(instance_);
  }
  ++watchers_;
  return {};
}

void Hub::leave(const Inbox& inbox, const std::vector<std::pair<int, std::string>>& watches) {
  std::lock_guard lock(mutex_);
  if (!instance_ || watchers_ == 0) {
    return;
  }
  for (const auto& [wd, path] : watches) {
    dropLocked(*instance_, wd, inbox);
  }
  if (--watchers_ == 0) {
    boost::system::error_code ignored;
    instance_->descriptor.close(ignored);  // the pending wait ends with operation_aborted
    instance_->subscribers.clear();
    instance_.reset();
  }
}

Result<int> Hub::add(const std::string& clean, const std::shared_ptr<Inbox>& inbox) {
  std::lock_guard lock(mutex_);
  if (!instance_ || !instance_->descriptor.is_open()) {
    return Error::fromErrno(EBADF);
  }
  const int wd =
      ::inotify_add_watch(instance_->descriptor.native_handle(), clean.c_str(), kWatchMask);
  if (wd < 0) {
    return Error::fromErrno(errno);
  }
  std::vector<std::shared_ptr<Inbox>>& subs = instance_->subscribers[wd];
  if (std::find(subs.begin(), subs.end(), inbox) == subs.end()) {
    subs.push_back(inbox);
  }
  return wd;
}

void Hub::remove(int wd, const Inbox& inbox) {
  std::lock_guard lock(mutex_);
  if (instance_) {
    dropLocked(*instance_, wd, inbox);
  }
}

std::uint64_t Hub::catchUp() {
  std::lock_guard lock(mutex_);
  if (instance_ && instance_->descriptor.is_open() && !instance_->failed) {
    drainLocked(*instance_);
  }
  return readsMade.load(std::memory_order_relaxed);
}

void Hub::dropLocked(Instance& instance, int wd, const Inbox& inbox) {
  auto it = instance.subscribers.find(wd);
  if (it == instance.subscribers.end()) {
    return;  // the kernel ended it already
  }
  std::erase_if(it->second, [&inbox](const auto& s) { return s.get() == &inbox; });
  if (it->second.empty()) {
    instance.subscribers.erase(it);
    if (instance.descriptor.is_open()) {
      (void)::inotify_rm_watch(instance.descriptor.native_handle(), wd);
    }
  }
}

void Hub::shutdown() {
  {
    std::lock_guard lock(homeMutex);
    if (home == this) {
      home = nullptr;
    }
  }
  std::lock_guard lock(mutex_);
  shutDown_ = true;
  if (instance_) {
    boost::system::error_code ignored;
    instance_->descriptor.close(ignored);
    instance_->subscribers.clear();
    instance_.reset();
  }
  watchers_ = 0;
}

void Hub::arm(const std::shared_ptr<Instance>& instance) {
  instance->descriptor.async_wait(
      asio::posix::stream_descriptor::wait_read,
      [this, instance](const boost::system::error_code& ec) { onReadable(instance, ec); });
}

void Hub::onReadable(const std::shared_ptr<Instance>& instance,
                     const boost::system::error_code& ec) {
  std::lock_guard lock(mutex_);
  if (instance != instance_ || !instance->descriptor.is_open() ||
      ec == asio::error::operation_aborted) {
    return;  // closed: the last watcher went
  }
  if (ec) {
    failLocked(*instance, fromErrorCode(ec));
    return;
  }
  drainLocked(*instance);
  if (!instance->failed) {
    arm(instance);
  }
}

void Hub::drainLocked(Instance& instance) {
  for (;;) {
    const ssize_t n =
        ::read(instance.descriptor.native_handle(), instance.buf.get(), Instance::kBufferSize);
    if (n > 0) {
      const std::uint64_t batch = readsMade.fetch_add(1, std::memory_order_relaxed) + 1;
      handOutLocked(instance, std::string_view(instance.buf.get(), static_cast<std::size_t>(n)),
                    batch);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    }
    // A read failure cannot be retried meaningfully (and a read of 0 bytes never ends).
    failLocked(instance, Error::fromErrno(n < 0 ? errno : EIO));
    return;
  }
}

void Hub::handOutLocked(Instance& instance, std::string_view bytes, std::uint64_t batch) {
  Deliveries out;
  for (const Notification& n : decodeNotifications(bytes)) {
    Record r;
    r.wd = n.wd;
    r.mask = n.mask;
    r.entry = n.entry;
    r.batch = batch;
    if (n.mask & IN_Q_OVERFLOW) {
      r.wd = -1;
      out.toEveryone(instance.subscribers, r);
      continue;
    }
    auto it = instance.subscribers.find(n.wd);
    if (it == instance.subscribers.end()) {
      continue;  // a watch already ended
    }
    for (const auto& inbox : it->second) {
      out.to(inbox).push_back(r);
    }
    if (n.mask & IN_IGNORED) {
      instance.subscribers.erase(it);  // the kernel ended the watch for everyone
    }
  }
  out.post();
}

void Hub::failLocked(Instance& instance, const Error& why) {
  instance.failed = true;
  Record r;
  r.entry = why.text();
  r.batch = readsMade.fetch_add(1, std::memory_order_relaxed) + 1;
  Deliveries out;
  out.toEveryone(instance.subscribers, r);
  out.post();
}

}  // namespace quenzel::watch::detail
