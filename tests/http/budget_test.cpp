// The memory budget through the server, with small budgets and short quiet times: clients that
// never read their answers and unfinished request heads are closed once the budget is spent, the
// largest first; slow readers are never closed, they wait for room instead; and the accounts
// themselves.
#include "http/budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/server.h"
#include "tests/support/client.h"
#include "tests/support/server.h"

namespace quenzel::http {
namespace {

using support::RawClient;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = std::size_t{1024} * 1024;
// Larger than what the kernel buffers on loopback (a few MiB), so each unread answer stays held.
constexpr std::size_t kAnswerSize = 16 * kMiB;
// Small enough that the kernel's buffers take little of an unread answer.
constexpr int kTinyReceiveBuffer = 4096;

// Waits until pred holds or the time passes; returns whether it held.
template <class Pred>
bool eventually(Pred pred, Clock::duration within = 3s) {
  const auto end = Clock::now() + within;
  while (!pred()) {
    if (Clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// How many of the clients the server has already closed (reset or ended).
int ended(const std::vector<std::unique_ptr<RawClient>>& clients) {
  return static_cast<int>(std::count_if(clients.begin(), clients.end(),
                                        [](const auto& c) { return c->endedByPeer(); }));
}

class BudgetTest : public ::testing::Test {
 protected:
  // "/big" answers with `big` bytes, anything else with "small".
  void start(std::size_t limit, Clock::duration quiet, std::size_t big = kAnswerSize) {
    limit_ = limit;
    budget_ = std::make_unique<MemoryBudget>(limit, quiet);
    Handler handler = [big](Exchange& ex) -> asio::awaitable<void> {
      Response r;
      r.addText(ex.request().path == "/big" ? std::string(big, 'b') : "small");
      co_await ex.respond(std::move(r));
    };
    ASSERT_TRUE(server_.start(handler, *budget_));
  }

  std::size_t limit_ = 0;
  std::unique_ptr<MemoryBudget> budget_;  // outlives the server's connections
  support::InProcessServer server_;
};

TEST_F(BudgetTest, StalledReadersAreClosedWhileAReaderGetsItsAnswers) {
  start(24 * kMiB, 100ms);
  // The first answer fits; the second spends the budget, and the third waits for room.
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 3; ++i) {
    stalled.push_back(std::make_unique<RawClient>(server_.port(), kTinyReceiveBuffer));
    stalled.back()->send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
  }
  ASSERT_TRUE(eventually([&] { return budget_->held() > limit_; })) << budget_->held();

  // A reader that asks meanwhile waits for room too: once the stalled ones have been quiet for
  // the quiet time they are closed, largest first. Each answer of the reader spends the budget
  // again, until every stalled one is closed; the reader, taking bytes all along, gets each of
  // its answers whole, and never waits long.
  RawClient reader(server_.port(), 16384);
  const auto end = Clock::now() + 5s;
  for (int round = 0; ended(stalled) < 3 && Clock::now() < end; ++round) {
    const auto begin = Clock::now();
    reader.send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
    const std::string answer = reader.readAnswer();
    ASSERT_EQ(answer.size(), answer.find("\r\n\r\n") + 4 + kAnswerSize) << round;
    EXPECT_LT(Clock::now() - begin, 2s) << round;
  }
  reader.send("GET /small HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(reader.readAnswer().ends_with("\r\n\r\nsmall"));

  EXPECT_EQ(ended(stalled), 3);
  for (auto& c : stalled) {
    // What had been written before the reset, and then the end: never the whole answer.
    const std::string got = c->readToClose();
    EXPECT_LT(got.size(), kAnswerSize);
    EXPECT_TRUE(c->resetByServer() || c->closedByServer());
  }
  EXPECT_TRUE(eventually([&] { return budget_->held() <= limit_; })) << budget_->held();
}

// Slow readers of answers that together hold more than the budget: they take their turns
// instead of being closed, and what the server holds stays within about one answer above the
// limit. Each reads in bursts with pauses, so the server's sends wait far longer than the quiet
// time for room in the socket; the bytes the kernel sees acknowledged show that they read.
TEST_F(BudgetTest, SlowReadersWaitForRoomAndAreNeverClosed) {
  constexpr std::size_t kSlowAnswer = 6 * kMiB;
  start(8 * kMiB, 100ms, kSlowAnswer);
  std::atomic<std::size_t> peak{0};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), budget_->held());
      std::this_thread::sleep_for(1ms);
    }
  });
  constexpr int kReaders = 3;
  std::vector<std::string> got(kReaders);
  std::vector<bool> reset(kReaders);
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&, i] {
      RawClient c(server_.port(), 16384);
      c.send("GET /big HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
      // 128 KiB, then a pause: about 10 MB/s.
      got[i] = c.readPaced(std::size_t{128} * 1024, 12ms, 20s);
      reset[i] = c.resetByServer();
    });
  }
  for (std::thread& t : readers) {
    t.join();
  }
  done = true;
  sampler.join();
  for (int i = 0; i < kReaders; ++i) {
    EXPECT_FALSE(reset[i]) << i;
    EXPECT_EQ(got[i].size(), got[i].find("\r\n\r\n") + 4 + kSlowAnswer) << i;
  }
  // Three answers at once would hold 18 MiB.
  EXPECT_LE(peak.load(), limit_ + kSlowAnswer + kMiB);
  EXPECT_GT(peak.load(), limit_);
}

TEST_F(BudgetTest, UnfinishedHeadsAreClosedLargestFirst) {
  start(2 * kMiB, 100ms);
  // Heads of 600 KB without their end: each read buffer has grown to 1 MiB.
  const std::string partial = "GET /small HTTP/1.1\r\nHost: h\r\nX: " + std::string(600000, 'h');
  std::vector<std::unique_ptr<RawClient>> heads;
  for (int i = 0; i < 3; ++i) {
    heads.push_back(std::make_unique<RawClient>(server_.port()));
    heads.back()->send(partial);
  }
  // A smaller unfinished head stays: closing two of the largest is enough.
  RawClient small(server_.port());
  small.send("GET /small HTTP/1.1\r\nHost: h\r\nX: " + std::string(40000, 's'));
  ASSERT_TRUE(eventually([&] { return ended(heads) >= 2; })) << budget_->held();
  EXPECT_FALSE(small.endedByPeer());

  RawClient reader(server_.port());
  reader.send("GET /small HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(reader.readAnswer().ends_with("\r\n\r\nsmall"));

  // The closed ones get no answer when they end their heads; the one left is answered.
  int unanswered = 0;
  for (auto& c : heads) {
    c->send("\r\n\r\n");
    const std::string got = c->readAnswer();
    if (got.empty()) {
      ++unanswered;
    } else {
      EXPECT_TRUE(got.ends_with("\r\n\r\nsmall"));
    }
  }
  EXPECT_EQ(unanswered, 2);
  EXPECT_LE(budget_->held(), limit_);
  // The small head is finished and answered.
  small.send("\r\n\r\n");
  EXPECT_TRUE(small.readAnswer().ends_with("\r\n\r\nsmall"));
}

TEST(BudgetAccounts, HoldingsAddUpAndLeaveWithTheAccount) {
  MemoryBudget budget(100 * kMiB, 0s);
  {
    BudgetAccount a(budget, -1);
    BudgetAccount b(budget, -1);
    a.hold(10);
    b.hold(32);
    EXPECT_EQ(budget.held(), 42u);
    a.hold(4);
    EXPECT_EQ(budget.held(), 36u);
    b.detach();
    EXPECT_EQ(budget.held(), 4u);
    b.hold(99);  // a detached account no longer counts
    EXPECT_EQ(budget.held(), 4u);
  }
  EXPECT_EQ(budget.held(), 0u);
}

TEST(BudgetAccounts, SweepTakesTheLargestStoppedAndSparesProgress) {
  MemoryBudget budget(16 * kMiB, 0s);
  BudgetAccount reading(budget, -1);
  BudgetAccount big(budget, -1);
  BudgetAccount small(budget, -1);
  reading.hold(6 * kMiB);
  small.hold(3 * kMiB);
  big.hold(7 * kMiB);  // 16 MiB: not yet over
  EXPECT_FALSE(budget.spent());
  EXPECT_FALSE(big.evicted() || small.evicted() || reading.evicted());
  reading.progressed();
  reading.hold(8 * kMiB);  // 18 MiB: over; down to 14 MiB needs one eviction
  EXPECT_TRUE(big.evicted());
  EXPECT_FALSE(small.evicted());
  EXPECT_FALSE(reading.evicted());
}

TEST(BudgetAccounts, SpentUntilBackUnderSevenEighthsAndNobodyClosedBeforeTheQuietTime) {
  MemoryBudget budget(16 * kMiB, std::chrono::hours(1));
  BudgetAccount a(budget, -1);
  BudgetAccount b(budget, -1);
  a.hold(10 * kMiB);
  b.hold(8 * kMiB);  // 18 MiB: spent, but neither has been quiet for an hour
  EXPECT_TRUE(budget.spent());
  budget.sweepWhenDue();
  EXPECT_FALSE(a.evicted());
  EXPECT_FALSE(b.evicted());
  b.hold(5 * kMiB);  // 15 MiB: under the limit, still above 14 MiB
  EXPECT_TRUE(budget.spent());
  b.hold(4 * kMiB);  // 14 MiB: room again
  EXPECT_FALSE(budget.spent());
  b.hold(5 * kMiB);  // 15 MiB: not spent until the limit is passed again
  EXPECT_FALSE(budget.spent());
  EXPECT_FALSE(a.evicted() || b.evicted());
}

}  // namespace
}  // namespace quenzel::http
