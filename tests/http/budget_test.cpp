// The memory budget through the server, with a small budget: clients that never read their
// answers and unfinished request heads are closed once the budget is spent, the largest first,
// while a client that reads gets its whole answer; and the accounts themselves.
#include "http/budget.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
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

constexpr std::size_t kMiB = std::size_t{1024} * 1024;
// Larger than what the kernel buffers on loopback (a few MiB), so each unread answer stays held.
constexpr std::size_t kAnswerSize = 16 * kMiB;
// Small enough that the kernel's buffers take little of an unread answer.
constexpr int kTinyReceiveBuffer = 4096;

// Waits until pred holds or two seconds pass; returns whether it held.
template <class Pred>
bool eventually(Pred pred) {
  const auto end = Clock::now() + std::chrono::seconds(2);
  while (!pred()) {
    if (Clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class BudgetTest : public ::testing::Test {
 protected:
  void start(std::size_t limit) {
    budget_ = std::make_unique<MemoryBudget>(limit);
    Handler handler = [](Exchange& ex) -> asio::awaitable<void> {
      Response r;
      r.addText(ex.request().path == "/big" ? std::string(kAnswerSize, 'b') : "small");
      co_await ex.respond(std::move(r));
    };
    ASSERT_TRUE(server_.start(handler, *budget_));
  }

  std::unique_ptr<MemoryBudget> budget_;  // outlives the server's connections
  support::InProcessServer server_;
};

TEST_F(BudgetTest, StalledReadersAreClosedWhileAReaderGetsItsAnswer) {
  start(24 * kMiB);
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 3; ++i) {
    stalled.push_back(std::make_unique<RawClient>(server_.port(), kTinyReceiveBuffer));
    stalled.back()->send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
    // Each holds its answer once the kernel has taken what it will.
    ASSERT_TRUE(eventually([&] {
      return budget_->held() + budget_->evictions() * kAnswerSize >= (i + 1) * kAnswerSize;
    })) << i
        << " held " << budget_->held();
  }

  // A small window makes the reader's answers wait on it too, so it holds each while it reads.
  // Every answer it is sent spends the budget again, until the stalled ones are all closed.
  RawClient reader(server_.port(), 16384);
  for (int round = 0; round < 5 && budget_->evictions() < 3; ++round) {
    const auto begin = Clock::now();
    reader.send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
    const std::string answer = reader.readAnswer();
    EXPECT_EQ(answer.size(), answer.find("\r\n\r\n") + 4 + kAnswerSize);
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(2));
  }
  reader.send("GET /small HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(reader.readAnswer().ends_with("\r\n\r\nsmall"));

  // The third stalled answer spent the budget: the two before it, which had made no progress
  // since the sweep that the second one started, were closed. The reader's answers spent it
  // again: the third, idle since, was closed; the reader, taking bytes all along, was not.
  EXPECT_EQ(budget_->evictions(), 3u);
  for (auto& c : stalled) {
    // What had been written before the reset, and then the end: never the whole answer.
    const std::string got = c->readToClose();
    EXPECT_LT(got.size(), kAnswerSize);
    EXPECT_TRUE(c->resetByServer() || c->closedByServer());
  }
  EXPECT_TRUE(eventually([&] { return budget_->held() <= budget_->limit(); })) << budget_->held();
}

TEST_F(BudgetTest, UnfinishedHeadsAreClosedLargestFirst) {
  start(2 * kMiB);
  // Heads of 600 KB without their end: each read buffer has grown to 1 MiB.
  const std::string partial = "GET /small HTTP/1.1\r\nHost: h\r\nX: " + std::string(600000, 'h');
  std::vector<std::unique_ptr<RawClient>> heads;
  for (int i = 0; i < 3; ++i) {
    heads.push_back(std::make_unique<RawClient>(server_.port()));
    heads.back()->send(partial);
  }
  // A smaller unfinished head stays: closing the two largest is enough.
  RawClient small(server_.port());
  small.send("GET /small HTTP/1.1\r\nHost: h\r\nX: " + std::string(40000, 's'));
  ASSERT_TRUE(eventually([&] { return budget_->evictions() >= 2; })) << budget_->held();

  RawClient reader(server_.port());
  reader.send("GET /small HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(reader.readAnswer().ends_with("\r\n\r\nsmall"));

  // The closed ones get no answer when they end their heads; the one left is answered.
  int ended = 0;
  for (auto& c : heads) {
    c->send("\r\n\r\n");
    const std::string got = c->readAnswer();
    if (got.empty()) {
      ++ended;
    } else {
      EXPECT_TRUE(got.ends_with("\r\n\r\nsmall"));
    }
  }
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(budget_->evictions(), 2u);
  EXPECT_LE(budget_->held(), budget_->limit());
  // The small head is finished and answered.
  small.send("\r\n\r\n");
  EXPECT_TRUE(small.readAnswer().ends_with("\r\n\r\nsmall"));
}

TEST(BudgetAccounts, HoldingsAddUpAndLeaveWithTheAccount) {
  MemoryBudget budget(100 * kMiB);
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
  EXPECT_EQ(budget.evictions(), 0u);
}

TEST(BudgetAccounts, SweepTakesTheLargestWithoutProgressAndSparesProgress) {
  MemoryBudget budget(16 * kMiB);
  BudgetAccount reading(budget, -1);
  BudgetAccount big(budget, -1);
  BudgetAccount small(budget, -1);
  reading.hold(6 * kMiB);
  small.hold(3 * kMiB);
  big.hold(7 * kMiB);  // 16 MiB: not yet over
  EXPECT_EQ(budget.evictions(), 0u);
  reading.progressed();
  reading.hold(8 * kMiB);  // 18 MiB: over; down to 14 MiB needs one eviction
  EXPECT_TRUE(big.evicted());
  EXPECT_FALSE(small.evicted());
  EXPECT_FALSE(reading.evicted());
  EXPECT_EQ(budget.evictions(), 1u);
}

}  // namespace
}  // namespace quenzel::http
