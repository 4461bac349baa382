// The memory budget for bytes held on behalf of clients: unfinished request heads, answers not
// yet written and WebSocket pushes. Each connection keeps an account of what it holds across a
// wait for its client. When a connection's growth spends the budget, the connections that hold
// the most and have made no progress since the previous sweep are closed (reset), largest first,
// until the total is back under seven eighths of the limit. Progress means the client took
// bytes of an answer or completed a request head, so a client that reads is never closed; there
// is no time limit anywhere.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace quenzel::http {

class BudgetAccount;

class MemoryBudget {
 public:
  // The limit of the process-wide budget that the server uses.
  static constexpr std::size_t kProcessLimit = std::size_t{256} * 1024 * 1024;

  // A budget of its own; the server takes one in Server::listen (tests use small ones).
  explicit MemoryBudget(std::size_t limit);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // The budget of kProcessLimit shared by every server of the process.
  static MemoryBudget& process();

  std::size_t limit() const { return limit_; }
  // Bytes held by all accounts now.
  std::size_t held() const { return held_.load(std::memory_order_relaxed); }
  // Connections closed to free the budget so far.
  std::uint64_t evictions() const { return evictions_.load(std::memory_order_relaxed); }

 private:
  friend class BudgetAccount;

  void attach(BudgetAccount* a);
  void detach(BudgetAccount* a);
  // Called after an account grew by `grown` bytes.
  void grew(std::size_t grown);
  void sweep();

  const std::size_t limit_;
  std::atomic<std::size_t> held_{0};
  // Growth since the last sweep: sweeps are spaced by a sixteenth of the limit of new holdings,
  // so a client that reads has had the time to take bytes between two of them.
  std::atomic<std::size_t> grownSinceSweep_;
  std::atomic<std::uint64_t> evictions_{0};
  std::mutex mutex_;  // guards the account list and the sweeps
  BudgetAccount* first_ = nullptr;
};

// One connection's holdings. Not movable: the budget keeps its address while it is attached.
class BudgetAccount {
 public:
  // Attaches to `budget` for the socket `fd`, which a sweep may shut down and reset until
  // detach(): detach before closing the descriptor or handing it to another owner.
  BudgetAccount(MemoryBudget& budget, int fd);
  ~BudgetAccount() { detach(); }
  BudgetAccount(const BudgetAccount&) = delete;
  BudgetAccount& operator=(const BudgetAccount&) = delete;

  // Sets what the connection holds now; growth may start a sweep (which may close this very
  // connection when it is the one that holds the most without progress).
  void hold(std::size_t bytes) {
    if (bytes != held_.load(std::memory_order_relaxed)) {
      change(bytes);
    }
  }
  std::size_t held() const { return held_.load(std::memory_order_relaxed); }
  // The client took bytes or completed a request.
  void progressed() { progressed_.store(true, std::memory_order_relaxed); }
  // Releases the holdings and leaves the budget; safe to call more than once.
  void detach();
  // Whether a sweep closed this connection.
  bool evicted() const { return evicted_.load(std::memory_order_relaxed); }

 private:
  friend class MemoryBudget;

  void change(std::size_t bytes);

  MemoryBudget* budget_;
  int fd_;
  std::atomic<std::size_t> held_{0};
  std::atomic<bool> progressed_{false};
  std::atomic<bool> evicted_{false};
  // The budget's list, guarded by its mutex.
  BudgetAccount* prev_ = nullptr;
  BudgetAccount* next_ = nullptr;
};

}  // namespace quenzel::http
