// The budget's bookkeeping: one atomic total, a list of accounts under a mutex that is taken only
// to attach, detach and sweep (per connection, not per request), and sweeps that reset sockets
// with shutdown(2) while their owners cannot close them (detach waits for the mutex).
#include "http/budget.h"

#include <sys/socket.h>

#include <algorithm>
#include <vector>

namespace quenzel::http {

MemoryBudget::MemoryBudget(std::size_t limit) : limit_(limit), grownSinceSweep_(limit / 16) {}

MemoryBudget& MemoryBudget::process() {
  static MemoryBudget budget(kProcessLimit);
  return budget;
}

void MemoryBudget::attach(BudgetAccount* a) {
  std::lock_guard lock(mutex_);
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

void MemoryBudget::grew(std::size_t grown) {
  const std::size_t since = grownSinceSweep_.fetch_add(grown, std::memory_order_relaxed) + grown;
  if (held() > limit_ && since >= limit_ / 16) {
    sweep();
  }
}

void MemoryBudget::sweep() {
  std::lock_guard lock(mutex_);
  // Another thread may have swept while this one waited for the lock.
  if (held() <= limit_ || grownSinceSweep_.load(std::memory_order_relaxed) < limit_ / 16) {
    return;
  }
  grownSinceSweep_.store(0, std::memory_order_relaxed);
  std::vector<BudgetAccount*> idle;
  for (BudgetAccount* a = first_; a != nullptr; a = a->next_) {
    // Every account starts the next round without progress.
    const bool moved = a->progressed_.exchange(false, std::memory_order_relaxed);
    if (!moved && !a->evicted() && a->held() > 0) {
      idle.push_back(a);
    }
  }
  std::sort(idle.begin(), idle.end(),
            [](const BudgetAccount* x, const BudgetAccount* y) { return x->held() > y->held(); });
  std::size_t total = held();
  const std::size_t target = limit_ - limit_ / 8;
  for (BudgetAccount* a : idle) {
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
    evictions_.fetch_add(1, std::memory_order_relaxed);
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
    budget_->grew(bytes - old);
  } else {
    budget_->held_.fetch_sub(old - bytes, std::memory_order_relaxed);
  }
}

}  // namespace quenzel::http
