// What the server keeps of requests it holds on to: a head of many empty fields costs about its
// own bytes, counted against the budget, while its answer waits for a client that does not read;
// once a handler has taken the socket over (as the WebSocket upgrade does) the server keeps
// nothing of the request, however long its head or its path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/router.h"
#include "http/server.h"
#include "tests/support/client.h"
#include "tests/support/server.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count of live allocations (its interface header does not come with g++).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace quenzel::http {
namespace {

using support::RawClient;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = std::size_t{1024} * 1024;
constexpr std::size_t kFileSize = 64 * kMiB;  // far more than the kernel takes of an unread one
constexpr int kClients = 40;

// Bytes the process has allocated and not freed.
std::size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

template <class Pred>
bool eventually(Pred pred) {
  const auto end = Clock::now() + 10s;
  while (!pred()) {
    if (Clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A head of about 1 MB: the request line, Host, then empty fields of three bytes each.
std::string headOfEmptyFields(std::string_view requestLine) {
  std::string head(requestLine);
  head += "\r\nHost: h\r\n";
  while (head.size() < 1'000'000) {
    head += "a:\n";
  }
  head += "\r\n";
  return head;
}

class HeldRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    // A sparse file: sending it costs no memory of the server's.
    file_.reset(std::tmpfile());
    ASSERT_TRUE(file_);
    ASSERT_EQ(::ftruncate(::fileno(file_.get()), static_cast<off_t>(kFileSize)), 0);
    // "/file" answers with the file; "/ws/..." takes the socket and keeps it until the client
    // closes.
    router_.add("/file", "GET", [this](Exchange& ex) -> asio::awaitable<void> {
      Response r;
      r.file = UniqueFd(::dup(::fileno(file_.get())));
      r.addFileSpan(0, kFileSize);
      co_await ex.respond(std::move(r));
    });
    router_.add("/ws/{path...}", "", [this](Exchange& ex) -> asio::awaitable<void> {
      std::string pending;
      asio::ip::tcp::socket socket = ex.takeSocket(pending);
      taken_.fetch_add(1);
      boost::system::error_code ec;
      co_await socket.async_wait(asio::ip::tcp::socket::wait_read,
                                 asio::redirect_error(asio::use_awaitable, ec));
    });
    Handler handler = [this](Exchange& ex) { return router_(ex); };
    ASSERT_TRUE(server_.start(handler, budget_));
  }

  void TearDown() override {
    clients_.clear();
    server_.stop();
  }

  // Opens kClients connections that send `head` and read nothing.
  void sendFromEach(const std::string& head) {
    for (int i = 0; i < kClients; ++i) {
      clients_.push_back(std::make_unique<RawClient>(server_.port(), 4096));
      clients_.back()->send(head);
    }
  }

  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, FileCloser> file_;
  MemoryBudget budget_{std::size_t{1024} * kMiB, std::chrono::hours(1)};
  Router router_;
  std::atomic<int> taken_{0};
  support::InProcessServer server_;
  std::vector<std::unique_ptr<RawClient>> clients_;
};

TEST_F(HeldRequests, HeadsOfEmptyFieldsCostAboutTheirBytesWhileTheirAnswersWait) {
  const std::string head = headOfEmptyFields("GET /file HTTP/1.1");
  const std::size_t before = heapInUse();
  sendFromEach(head);
  // Every connection holds its head (counted) while its answer waits for the client.
  ASSERT_TRUE(eventually([&] { return budget_.held() >= kClients * head.size(); }))
      << budget_.held();
  const std::size_t grown = heapInUse() - before;
  // The heads themselves are 40 MB; a record per field would be 20 MB more per client.
  EXPECT_LT(grown, kClients * (head.size() + head.size() / 4)) << grown;
}

TEST_F(HeldRequests, NothingOfTheRequestStaysOnceTheSocketIsTakenOver) {
  const std::size_t before = heapInUse();
  sendFromEach(headOfEmptyFields("GET /ws/a.md HTTP/1.1"));
  ASSERT_TRUE(eventually([&] { return taken_.load() == kClients; })) << taken_.load();
  EXPECT_EQ(budget_.held(), 0u);
  EXPECT_LT(heapInUse() - before, kClients * 64 * 1024) << heapInUse() - before;
}

TEST_F(HeldRequests, NothingOfALongPathStaysOnceTheSocketIsTakenOver) {
  const std::size_t before = heapInUse();
  // The path, its decoded copy and the route variable would be 3 MB per connection.
  sendFromEach("GET /ws/" + std::string(1'000'000, 'n') + ".md HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return taken_.load() == kClients; })) << taken_.load();
  EXPECT_EQ(budget_.held(), 0u);
  EXPECT_LT(heapInUse() - before, kClients * 64 * 1024) << heapInUse() - before;
}

}  // namespace
}  // namespace quenzel::http
