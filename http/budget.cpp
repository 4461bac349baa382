// The budget's bookkeeping: one atomic total, a list of accounts under a mutex that is taken only
// to attach, detach and sweep (per connection, not per request), and sweeps that reset sockets
// with shutdown(2) while their owners cannot close them (detach waits for the mutex).
#include "http/budget.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <vector>

namespace quenzel::http {

MemoryBudget::MemoryBudget(std::size_t limit, Clock::duration quiet)
    : limit_(limit), quiet_(quiet), lastSweep_(Clock::now() - quiet) {}

MemoryBudget& MemoryBudget::process() {
  static MemoryBudget budget(kProcessLimit, kProcessQuietTime);
  return budget;
}

void MemoryBudget::attach(BudgetAccount* a) {
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mutex_);
  a->lastProgress_ = now;
  a->next_ = first_;
  if (first_ != nullptr) {
    first_->prev_ = a;
  }
  first_ = a;
}

void MemoryBudget::detach(BudgetAccount* a) {
  std::lock_guard lock(mutex_);
  if (a->prev_ != nullptr) {
    a->prev_->next_ = a->next_;
  } else {
    first_ = a->next_;
  }
  if (a->next_ != nullptr) {
    a->next_->prev_ = a->prev_;
  }
  a->prev_ = a->next_ = nullptr;
  held_.fetch_sub(a->held_.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
}

void MemoryBudget::grew() {
  if (held() > limit_) {
    spent_.store(true, std::memory_order_relaxed);
    sweepWhenDue();
  }
}

bool MemoryBudget::stillSpent() {
  if (held() > limit_ - limit_ / 8) {
    return true;
  }
  spent_.store(false, std::memory_order_relaxed);
  return false;
}

void MemoryBudget::sweepWhenDue() {
  if (!spent()) {
    return;
  }
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mutex_);
  // Another thread may have swept while this one waited for the lock.
  if (now - lastSweep_ < quiet_ / 16) {
    return;
  }
  lastSweep_ = now;
  sweep(now);
}

void MemoryBudget::sweep(Clock::time_point now) {
  std::vector<BudgetAccount*> stopped;
  for (BudgetAccount* a = first_; a != nullptr; a = a->next_) {
    if (a->progressed_.exchange(false, std::memory_order_relaxed)) {
      a->lastProgress_ = now;
      continue;
    }
    if (a->evicted() || a->held() == 0 || now - a->lastProgress_ < quiet_) {
      continue;
    }
    // Bytes of an answer that the client read since the last look count too: a slow reader's
    // sends may wait long on a full socket buffer while the client takes what is in it.
    if (a->kernelSawProgress()) {
      a->lastProgress_ = now;
      continue;
    }
    stopped.push_back(a);
  }
  std::sort(stopped.begin(), stopped.end(),
            [](const BudgetAccount* x, const BudgetAccount* y) { return x->held() > y->held(); });
  std::size_t total = held();
  const std::size_t target = limit_ - limit_ / 8;
  for (BudgetAccount* a : stopped) {
    if (total <= target) {
      break;
    }
    total -= std::min(total, a->held());
    a->evicted_.store(true, std::memory_order_relaxed);
    // A reset rather than a FIN: the kernel drops what is queued for the client at once. The
    // shutdown wakes the owner's pending waits; it then fails its next read or write and ends.
    linger reset{1, 0};
    (void)::setsockopt(a->fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    (void)::shutdown(a->fd_, SHUT_RDWR);
  }
}

BudgetAccount::BudgetAccount(MemoryBudget& budget, int fd) : budget_(&budget), fd_(fd) {
  budget.attach(this);
}

void BudgetAccount::detach() {
  if (budget_ != nullptr) {
    budget_->detach(this);
    budget_ = nullptr;
  }
}

void BudgetAccount::change(std::size_t bytes) {
  if (budget_ == nullptr) {
    return;
  }
  const std::size_t old = held_.exchange(bytes, std::memory_order_relaxed);
  if (bytes > old) {
    budget_->held_.fetch_add(bytes - old, std::memory_order_relaxed);
    budget_->grew();
  } else {
    budget_->held_.fetch_sub(old - bytes, std::memory_order_relaxed);
  }
}

bool BudgetAccount::kernelSawProgress() {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
      size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) {
    return false;  // not a TCP socket, or a kernel that does not count
  }
  const bool moved = info.tcpi_bytes_acked > acked_;
  acked_ = info.tcpi_bytes_acked;
  return moved;
}

}  // namespace quenzel::http
