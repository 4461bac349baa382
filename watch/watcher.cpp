// The inotify watcher. Records are parsed from the read buffer one at a time as next() is
// called, so a watch removed between two calls loses its queued records at once.
#include "watch/watcher.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>

// g++ 12 with sanitizers reports the coroutine frames' own operator delete as mismatched with
// their operator new (a false positive); the pair is Asio's and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quenzel::watch {
namespace {

constexpr std::size_t kBufferSize = 16 * 1024;

bool existsAt(const std::string& name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0;
}

}  // namespace

Result<std::unique_ptr<Watcher>> Watcher::create(const asio::any_io_executor& ex) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    return Error::fromErrno(errno);
  }
  std::unique_ptr<Watcher> w(new Watcher(ex, fd));
  w->buf_ = std::make_unique<char[]>(kBufferSize);
  return w;
}

Result<int> Watcher::add(std::string_view path) {
  if (!descriptor_.is_open()) {
    return Error::fromErrno(EBADF);
  }
  std::string clean = cleanPath(path);
  if (clean.find('\0') != std::string::npos) {
    return Error::fromErrno(EINVAL);  // the kernel would see a shorter, different name
  }
  const int id = ::inotify_add_watch(descriptor_.native_handle(), clean.c_str(), kWatchMask);
  if (id < 0) {
    return Error::fromErrno(errno);
  }
  // The kernel hands back the same id for an inode already watched; keep the newest path.
  auto it =
      std::find_if(watches_.begin(), watches_.end(), [id](const auto& w) { return w.first == id; });
  if (it != watches_.end()) {
    it->second = std::move(clean);
  } else {
    watches_.emplace_back(id, std::move(clean));
  }
  return id;
}

void Watcher::remove(int watch) {
  auto it = std::find_if(watches_.begin(), watches_.end(),
                         [watch](const auto& w) { return w.first == watch; });
  if (it == watches_.end()) {
    return;
  }
  watches_.erase(it);
  if (descriptor_.is_open()) {
    (void)::inotify_rm_watch(descriptor_.native_handle(), watch);
  }
}

bool Watcher::takeRecord(Next& out) {
  inotify_event head;
  std::memcpy(&head, buf_.get() + pos_, sizeof head);
  const char* entry = buf_.get() + pos_ + sizeof head;
  pos_ += sizeof head + head.len;

  if (head.mask & IN_Q_OVERFLOW) {
    out.kind = Next::Kind::error;
    out.error = Error("watch: notification queue overflow, events lost");
    return true;
  }
  const int wd = head.wd;
  auto it =
      std::find_if(watches_.begin(), watches_.end(), [wd](const auto& w) { return w.first == wd; });
  if (it == watches_.end()) {
    return false;  // a watch already removed
  }
  if (head.mask & IN_IGNORED) {
    watches_.erase(it);  // the kernel ended the watch; the notice itself is never delivered
    return false;
  }
  const unsigned kinds = kindsFromMask(head.mask);
  if (kinds == 0) {
    return false;
  }
  Event e;
  e.kinds = kinds;
  e.watch = head.wd;
  const std::size_t entryLen = head.len > 0 ? ::strnlen(entry, head.len) : 0;
  if (entryLen == 0) {
    e.name = it->second;
  } else if (it->second == ".") {
    e.name.assign(entry, entryLen);
  } else {
    e.name = it->second;
    e.name.push_back('/');
    e.name.append(entry, entryLen);
  }
  if (!e.has(EventKind::remove) && !e.has(EventKind::rename) && !existsAt(e.name)) {
    return false;
  }
  out.kind = Next::Kind::event;
  out.event = std::move(e);
  return true;
}

asio::awaitable<Watcher::Next> Watcher::next() {
  Next out;
  for (;;) {
    while (pos_ + sizeof(inotify_event) <= len_) {
      if (takeRecord(out)) {
        co_return out;
      }
    }
    if (!descriptor_.is_open() || failed_) {
      out.kind = Next::Kind::closed;
      co_return out;
    }
    auto [ec, n] = co_await descriptor_.async_read_some(asio::buffer(buf_.get(), kBufferSize),
                                                        asio::as_tuple(asio::use_awaitable));
    pos_ = 0;
    len_ = 0;
    if (ec) {
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
          !descriptor_.is_open()) {
        out.kind = Next::Kind::closed;
        co_return out;
      }
      // A read failure cannot be retried meaningfully; report it once, then end.
      failed_ = true;
      out.kind = Next::Kind::error;
      out.error = ec.category() == boost::system::system_category() ? Error::fromErrno(ec.value())
                                                                    : Error(ec.message());
      co_return out;
    }
    len_ = n;
  }
}

void Watcher::close() {
  boost::system::error_code ignored;
  descriptor_.close(ignored);
  watches_.clear();
  pos_ = len_ = 0;
}

}  // namespace quenzel::watch
