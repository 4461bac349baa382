// The shared inotify instance. Every use of the descriptor happens with the mutex held, so the
// instance can be closed by whichever thread ends the last watcher while a read is pending. One
// read is pending at a time, and the next starts once the last one's records are handed out.
#include "watch/hub.h"

#include <sys/inotify.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/error.h"
#include "base/error_code.h"
#include "watch/event.h"

namespace quenzel::watch::detail {
namespace {

// Room for many records; one record needs at most sizeof(inotify_event) + NAME_MAX + 1.
constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

// Reads are numbered across every event loop of the process, so a number names one read.
std::atomic<std::uint64_t> readsMade{0};

// What one read hands to one watcher.
struct Delivery {
  std::shared_ptr<Inbox> inbox;
  std::vector<Record> records;
};

void post(Delivery d) {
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

// The executor under a watcher's strand, so that the reader does not wait for that one
// watcher's work; the reader's handler takes the mutex like every other use, so it needs no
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

// The server runs one event loop per thread, and all of them share one hub: the first loop that
// asks for it becomes the hub's home, where the instance is read, until that loop's context shuts
// the hub down. Watchers on other loops receive their records on their own executors.
std::mutex homeMutex;
Hub* home = nullptr;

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
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
      return Error::fromErrno(errno);
    }
    instance_ = std::make_shared<Instance>(homeExecutor_, fd);
    instance_->buf = std::make_unique<char[]>(kBufferSize);
    arm(instance_);
  }
  ++watchers_;
  return {};
}

void Hub::leave(const Inbox& inbox, const std::vector<int>& watches) {
  std::lock_guard lock(mutex_);
  if (!instance_ || watchers_ == 0) {
    return;
  }
  for (int wd : watches) {
    dropLocked(*instance_, wd, inbox);
  }
  if (--watchers_ == 0) {
    boost::system::error_code ignored;
    instance_->descriptor.close(ignored);  // the pending read ends with operation_aborted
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
  instance->descriptor.async_read_some(
      asio::buffer(instance->buf.get(), kBufferSize),
      [this, instance](const boost::system::error_code& ec, std::size_t n) {
        onRead(instance, ec, n);
      });
}

void Hub::onRead(const std::shared_ptr<Instance>& instance, const boost::system::error_code& ec,
                 std::size_t n) {
  std::vector<Delivery> deliveries;
  {
    std::lock_guard lock(mutex_);
    if (instance != instance_ || !instance->descriptor.is_open() ||
        ec == asio::error::operation_aborted) {
      return;  // closed: the last watcher went
    }
    // Each watcher's records in one delivery, in the order read.
    std::unordered_map<const Inbox*, std::size_t> index;
    auto recordFor = [&](const std::shared_ptr<Inbox>& inbox) -> std::vector<Record>& {
      auto [it, fresh] = index.try_emplace(inbox.get(), deliveries.size());
      if (fresh) {
        deliveries.push_back({inbox, {}});
      }
      return deliveries[it->second].records;
    };
    auto toEveryone = [&](const Record& r) {
      for (const auto& [wd, subs] : instance->subscribers) {
        for (const auto& inbox : subs) {
          recordFor(inbox).push_back(r);
        }
      }
    };
    const std::uint64_t batch = readsMade.fetch_add(1, std::memory_order_relaxed) + 1;
    if (ec) {
      // A read failure cannot be retried meaningfully: every watcher hears of it once.
      Record r;
      r.entry = fromErrorCode(ec).text();
      r.batch = batch;
      toEveryone(r);
    } else {
      const char* buf = instance->buf.get();
      for (std::size_t pos = 0; pos + sizeof(inotify_event) <= n;) {
        inotify_event head;
        std::memcpy(&head, buf + pos, sizeof head);
        const char* entry = buf + pos + sizeof head;
        pos += sizeof head + head.len;
        Record r;
        r.wd = head.wd;
        r.mask = head.mask;
        r.batch = batch;
        if (head.len > 0) {
          r.entry.assign(entry, ::strnlen(entry, head.len));
        }
        if (head.mask & IN_Q_OVERFLOW) {
          r.wd = -1;
          toEveryone(r);
          continue;
        }
        auto it = instance->subscribers.find(head.wd);
        if (it == instance->subscribers.end()) {
          continue;  // a watch already ended
        }
        for (const auto& inbox : it->second) {
          recordFor(inbox).push_back(r);
        }
        if (head.mask & IN_IGNORED) {
          instance->subscribers.erase(it);  // the kernel ended the watch for everyone
        }
      }
    }
  }
  for (Delivery& d : deliveries) {
    post(std::move(d));
  }
  if (ec) {
    return;  // a failed read is not retried
  }
  // The next read starts only now, so that its deliveries are posted after this one's and every
  // watcher receives its records in the order read.
  std::lock_guard lock(mutex_);
  if (instance == instance_ && instance->descriptor.is_open()) {
    arm(instance);
  }
}

}  // namespace quenzel::watch::detail
