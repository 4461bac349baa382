// The per-task side of the shared inotify instance. Records arrive in the inbox on the watcher's
// own executor and are turned into events one at a time as next() or poll() asks, so a watch
// removed between two calls loses its queued records at once.
#include "watch/watcher.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdint>

#include "watch/hub.h"

namespace quenzel::watch {
namespace {

// Whether anything exists at name, looked up once per read and name on each thread: the
// watchers of one file all ask about the same name for the same read, one after the other.
bool existsAt(const std::string& name, std::uint64_t batch) {
  struct Seen {
    std::uint64_t batch = 0;
    std::string name;
    bool exists = false;
  };
  thread_local Seen seen;
  if (batch == 0 || seen.batch != batch || seen.name != name) {
    struct stat st;
    seen.exists = ::lstat(name.c_str(), &st) == 0;
    seen.batch = batch;
    seen.name = name;
  }
  return seen.exists;
}

}  // namespace

Watcher::Watcher(detail::Hub& hub, std::shared_ptr<detail::Inbox> inbox)
    : hub_(hub), inbox_(std::move(inbox)) {}

Result<std::unique_ptr<Watcher>> Watcher::create(const asio::any_io_executor& ex) {
  detail::Hub& hub = detail::Hub::of(ex);
  Result<void> joined = hub.join();
  if (!joined) {
    return joined.error();
  }
  return std::unique_ptr<Watcher>(new Watcher(hub, std::make_shared<detail::Inbox>(ex)));
}

Result<int> Watcher::add(std::string_view path) {
  if (!open_) {
    return Error::fromErrno(EBADF);
  }
  std::string clean = cleanFileName(path);
  if (clean.find('\0') != std::string::npos) {
    return Error::fromErrno(EINVAL);  // the kernel would see a shorter, different name
  }
  Result<int> id = hub_.add(clean, inbox_);
  if (!id) {
    return id.error();
  }
  // The kernel hands back the same id for an inode already watched; keep the newest path.
  const int wd = *id;
  auto it =
      std::find_if(watches_.begin(), watches_.end(), [wd](const auto& w) { return w.first == wd; });
  if (it != watches_.end()) {
    it->second = std::move(clean);
  } else {
    watches_.emplace_back(wd, std::move(clean));
  }
  return wd;
}

void Watcher::remove(int watch) {
  auto it = std::find_if(watches_.begin(), watches_.end(),
                         [watch](const auto& w) { return w.first == watch; });
  if (it == watches_.end()) {
    return;
  }
  watches_.erase(it);
  hub_.remove(watch, *inbox_);
}

std::optional<Watcher::Next> Watcher::poll() {
  while (open_ && !inbox_->records.empty()) {
    detail::Record r = std::move(inbox_->records.front());
    inbox_->records.pop_front();
    if (r.wd < 0) {
      if (r.mask & IN_Q_OVERFLOW) {
        return Error("watch: notification queue overflow, events lost");
      }
      failed_ = true;  // the shared reader has stopped
      return Error(std::move(r.entry));
    }
    auto it = std::find_if(watches_.begin(), watches_.end(),
                           [&r](const auto& w) { return w.first == r.wd; });
    if (it == watches_.end()) {
      continue;  // a watch already removed
    }
    if (r.mask & IN_IGNORED) {
      watches_.erase(it);  // the kernel ended the watch; the notice itself is never delivered
      continue;
    }
    const unsigned kinds = kindsFromMask(r.mask);
    if (kinds == 0) {
      continue;
    }
    Event e;
    e.kinds = kinds;
    e.watch = r.wd;
    e.batch = r.batch;
    if (r.entry.empty()) {
      e.name = it->second;
    } else if (it->second == ".") {
      e.name = std::move(r.entry);
    } else {
      e.name.reserve(it->second.size() + 1 + r.entry.size());
      e.name = it->second;
      e.name.push_back('/');
      e.name.append(r.entry);
    }
    if (!e.has(EventKind::remove) && !e.has(EventKind::rename) && !existsAt(e.name, e.batch)) {
      continue;
    }
    return e;
  }
  return std::nullopt;
}

asio::awaitable<Watcher::Next> Watcher::next() {
  for (;;) {
    if (std::optional<Next> n = poll()) {
      co_return std::move(*n);
    }
    if (!open_ || failed_) {
      co_return Closed{};
    }
    // Deliveries run on this executor and cancel the wait.
    inbox_->wake.expires_at(asio::steady_timer::time_point::max());
    (void)co_await inbox_->wake.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

asio::awaitable<void> Watcher::waitFor(std::chrono::steady_clock::duration limit) {
  if (!open_ || failed_ || !inbox_->records.empty()) {
    co_return;
  }
  inbox_->wake.expires_after(limit);
  (void)co_await inbox_->wake.async_wait(asio::as_tuple(asio::use_awaitable));
}

std::uint64_t Watcher::catchUp() {
  return hub_.catchUp();
}

void Watcher::close() {
  if (open_) {
    release();
    // A wait in next() or waitFor() wakes and finds the watcher released.
    inbox_->wake.cancel();
  }
}

void Watcher::release() {
  if (!open_) {
    return;
  }
  open_ = false;
  inbox_->closed = true;
  inbox_->records.clear();
  hub_.leave(*inbox_, watches_);
  watches_.clear();
}

}  // namespace quenzel::watch
