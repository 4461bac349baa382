// Pushes through the budget: a WebSocket client that stops reading keeps what its push has not
// yet been able to write counted; while another push has spent the budget, the ones quiet for a
// while are closed, their pushes fail, and a client that reads gets its whole message.
#include "websocket/connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "http/server.h"
#include "tests/support/client.h"
#include "tests/support/server.h"

namespace quenzel::websocket {
namespace {

using support::RawClient;

constexpr std::size_t kMiB = std::size_t{1024} * 1024;
constexpr std::size_t kPush = 16 * kMiB;  // more than the kernel buffers on loopback

constexpr std::string_view kUpgrade =
    "GET /ws HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

template <class Pred>
bool eventually(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(PushBudget, StalledClientIsClosedAndAReaderGetsItsMessage) {
  constexpr std::size_t kLimit = 24 * kMiB;
  http::MemoryBudget budget(kLimit, std::chrono::milliseconds(100));
  const std::string payload(kPush, 'p');
  std::atomic<int> sent{0};
  std::atomic<int> failed{0};
  http::Handler handler = [&](http::Exchange& ex) -> asio::awaitable<void> {
    Upgrade up = co_await upgrade(ex);
    if (up.outcome != Upgrade::Outcome::upgraded) {
      co_return;
    }
    const bool ok = co_await up.conn->sendText(payload);
    (ok ? sent : failed).fetch_add(1);
    up.conn->close();
  };
  support::InProcessServer server;
  ASSERT_TRUE(server.start(handler, budget));

  // Two clients that read nothing after the upgrade; each push holds what it could not write.
  // The second spends the budget: a sweep, which spares both (each has just written bytes, and
  // neither has been quiet for long).
  RawClient first(server.port(), 4096);
  first.send(kUpgrade);
  ASSERT_TRUE(eventually([&] { return budget.held() > kPush / 2; })) << budget.held();
  RawClient second(server.port(), 4096);
  second.send(kUpgrade);
  ASSERT_TRUE(eventually([&] { return budget.held() > kLimit; })) << budget.held();
  EXPECT_FALSE(first.endedByPeer() || second.endedByPeer());

  // A reader asks while the budget is spent: it waits for room until the two, quiet since, are
  // closed and their pushes fail; then it gets the whole message, unmasked, in one frame.
  RawClient reader(server.port());
  reader.send(kUpgrade);
  std::string got = reader.readToClose();
  const std::size_t frame = got.find("\r\n\r\n") + 4;
  ASSERT_GE(got.size(), frame + 10);
  EXPECT_EQ(got.substr(frame, 2), std::string("\x81\x7f", 2));
  EXPECT_EQ(got.size() - frame - 10, kPush);
  EXPECT_TRUE(eventually([&] { return failed.load() == 2; })) << failed.load();
  EXPECT_EQ(sent.load(), 1);
  for (RawClient* c : {&first, &second}) {
    const std::string stalled = c->readToClose();
    EXPECT_LT(stalled.size(), kPush);
    EXPECT_TRUE(c->resetByServer() || c->closedByServer());
  }
  EXPECT_TRUE(eventually([&] { return budget.held() == 0; })) << budget.held();
}

}  // namespace
}  // namespace quenzel::websocket
