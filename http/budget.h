// The memory budget for bytes held on behalf of clients: unfinished request heads, the records of
// requests being answered, answers not yet written and WebSocket pushes. Each connection keeps an
// account of what it holds across a wait for its client.
//
// When the holdings pass the limit the budget is spent, until they are back under seven eighths
// of it. Meanwhile connections read no new requests, so they make no new answers either
// (back-pressure): what is held drains as clients read it. Sweeps then close the connections that
// have stopped: those that hold bytes and made no progress for a quiet time, largest first, until
// the total is back under seven eighths. Progress means the client took bytes of an answer (the
// server's send went through, or the kernel saw bytes acknowledged) or completed a request head,
// so a client that reads, however slowly, is never closed; there is no time limit anywhere else.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace quenzel::http {

class BudgetAccount;

class MemoryBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // The limit of the process-wide budget that the server uses.
  static constexpr std::size_t kProcessLimit = std::size_t{256} * 1024 * 1024;
  // How long a connection of the process-wide budget may make no progress before a sweep may
  // close it: far longer than a slow reader takes between two reads.
  static constexpr std::chrono::milliseconds kProcessQuietTime{1000};

  // A budget of its own; the server takes one in Server::listen (tests use small ones, and short
  // quiet times). Sweeps are at least a sixteenth of the quiet time apart.
  MemoryBudget(std::size_t limit, Clock::duration quiet);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // The budget of kProcessLimit and kProcessQuietTime shared by every server of the process.
  static MemoryBudget& process();

  // Bytes held by all accounts now.
  std::size_t held() const { return held_.load(std::memory_order_relaxed); }

  // Whether the budget is spent: from holdings above the limit until they are under seven eighths
  // of it again. While it is, connections read no new requests.
  bool spent() { return spent_.load(std::memory_order_relaxed) && stillSpent(); }
  // Sweeps when the budget is spent and the last sweep is long enough ago; connections that wait
  // for room call this now and then, so that stopped clients are closed while nothing grows.
  void sweepWhenDue();

 private:
  friend class BudgetAccount;

  void attach(BudgetAccount* a);
  void detach(BudgetAccount* a);
  // Called after an account grew.
  void grew();
  bool stillSpent();
  // Closes stopped connections; the mutex is held.
  void sweep(Clock::time_point now);

  const std::size_t limit_;
  const Clock::duration quiet_;
  std::atomic<std::size_t> held_{0};
  std::atomic<bool> spent_{false};
  std::mutex mutex_;  // guards the account list, the progress records and the sweeps
  BudgetAccount* first_ = nullptr;
  Clock::time_point lastSweep_;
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
  // connection when it is the one that holds the most and has stopped).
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
  // Whether the kernel saw bytes of this socket acknowledged since the last look; the mutex of
  // the budget is held.
  bool kernelSawProgress();

  MemoryBudget* budget_;
  int fd_;
  std::atomic<std::size_t> held_{0};
  std::atomic<bool> progressed_{false};
  std::atomic<bool> evicted_{false};
  // Guarded by the budget's mutex: when progress was last seen, the kernel's count of
  // acknowledged bytes then, and the budget's list.
  MemoryBudget::Clock::time_point lastProgress_;
  std::uint64_t acked_ = 0;
  BudgetAccount* prev_ = nullptr;
  BudgetAccount* next_ = nullptr;
};

}  // namespace quenzel::http
