// The watcher against the real kernel, in a temporary directory that becomes the working
// directory (the drop rule looks names up from there).
#include "watch/watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quenzel::watch {
namespace {

namespace fs = std::filesystem;

// What a watcher delivered, as text: an event's text form, "error " and the failure's text, or
// "closed".
std::string text(const Watcher::Next& n) {
  if (const Event* e = std::get_if<Event>(&n)) {
    return textForm(*e);
  }
  if (const Error* failure = std::get_if<Error>(&n)) {
    return "error " + failure->text();
  }
  return "closed";
}

// Each test runs in a fresh temporary directory as its working directory.
class WatcherTest : public support::InTempDir {
 protected:
  static void write(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary | std::ios::app) << text;
  }

  // Runs change() after the watch on name (and on each of alsoWatch) is in place, then collects
  // what next() gives until nothing arrives for 100 ms.
  std::vector<std::string> collect(const std::string& name, const std::function<void()>& change,
                                   const std::vector<std::string>& alsoWatch = {}) {
    asio::io_context io;
    std::vector<std::string> seen;
    auto w = Watcher::create(io.get_executor());
    EXPECT_TRUE(w.has_value());
    Watcher& watcher = **w;
    auto id = watcher.add(name);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().text());
    for (const std::string& other : alsoWatch) {
      EXPECT_TRUE(watcher.add(other).has_value()) << other;
    }
    change();
    asio::steady_timer quiet(io);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          for (;;) {
            const std::string got = text(co_await watcher.next());
            if (got == "closed") {
              co_return;
            }
            seen.push_back(got);
            quiet.expires_after(std::chrono::milliseconds(100));
          }
        },
        asio::detached);
    quiet.expires_after(std::chrono::milliseconds(100));
    std::function<void(boost::system::error_code)> onQuiet = [&](boost::system::error_code ec) {
      if (ec == asio::error::operation_aborted) {
        quiet.async_wait(onQuiet);  // pushed back by a new event
        return;
      }
      watcher.close();
    };
    quiet.async_wait(onQuiet);
    io.run();
    return seen;
  }
};

TEST_F(WatcherTest, KindsOfChangeOnAFile) {
  write("a.md", "x");
  EXPECT_EQ(collect("a.md", [] { write("a.md", "more"); }),
            std::vector<std::string>{"\"a.md\": WRITE"});
  EXPECT_EQ(collect("./a.md", [] { fs::permissions("a.md", fs::perms::owner_all); }),
            std::vector<std::string>{"\"a.md\": CHMOD"});
  // Deleting: the CHMOD of the link count is dropped (nothing at the name), the watch ends
  // after REMOVE, and the kernel's end-of-watch notice is not delivered.
  EXPECT_EQ(collect("a.md", [] { fs::remove("a.md"); }),
            std::vector<std::string>{"\"a.md\": REMOVE"});
}

TEST_F(WatcherTest, MovedAwayThenWrittenIsDropped) {
  write("a.md", "x");
  EXPECT_EQ(collect("a.md",
                    [] {
                      fs::rename("a.md", "b.md");
                      write("b.md", "y");
                    }),
            std::vector<std::string>{"\"a.md\": RENAME"});
}

TEST_F(WatcherTest, ReplacedByRename) {
  write("a.md", "x");
  EXPECT_EQ(collect("a.md",
                    [] {
                      write("a.md.new", "y");
                      fs::rename("a.md.new", "a.md");
                    }),
            (std::vector<std::string>{"\"a.md\": CHMOD", "\"a.md\": REMOVE"}));
}

TEST_F(WatcherTest, DirectoryEntriesCarryJoinedNames) {
  fs::create_directory("d");
  // All four changes happen before the first read: the CREATE and WRITE of the first name are
  // dropped, as nothing exists there any more; RENAME and REMOVE are always delivered.
  EXPECT_EQ(collect("d/",
                    [] {
                      write("d/n\tx.md", "1");
                      fs::rename("d/n\tx.md", "d/m.md");
                      write("d/o.md", "2");
                      fs::remove("d/o.md");
                    }),
            (std::vector<std::string>{"\"d/n\\tx.md\": RENAME", "\"d/m.md\": CREATE",
                                      "\"d/o.md\": REMOVE"}));
}

// More notifications than the kernel queues (alternating kinds, which it cannot merge): the
// overflow is reported as a watcher error, once although the watcher has two watches, and the
// events before it are still delivered.
TEST_F(WatcherTest, QueueOverflowIsAnError) {
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  int limit = 16384;
  limitFile >> limit;
  write("a.md", "x");
  write("b.md", "x");
  std::vector<std::string> seen = collect("a.md",
                                          [limit] {
                                            const int fd = ::open("a.md", O_WRONLY);
                                            ASSERT_GE(fd, 0);
                                            for (int i = 0; i < limit; ++i) {
                                              ASSERT_EQ(::pwrite(fd, "y", 1, 0), 1);
                                              ASSERT_EQ(::fchmod(fd, (i % 2) ? 0644 : 0600), 0);
                                            }
                                            ::close(fd);
                                          },
                                          {"b.md"});
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "error watch: notification queue overflow, events lost");
  EXPECT_EQ(seen.front(), "\"a.md\": WRITE");
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(limit) + 1);
}

// catchUp() reads what the kernel holds, on the calling thread, without the loop running: a
// change made before the call is in a read numbered up to what it returns, and after what the
// call before the change returned.
TEST_F(WatcherTest, CatchUpTakesInWhatTheKernelHolds) {
  write("a.md", "x");
  asio::io_context io;
  auto w = Watcher::create(io.get_executor());
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE((*w)->add("a.md").has_value());
  const std::uint64_t before = (*w)->catchUp();
  write("a.md", "more");
  const std::uint64_t after = (*w)->catchUp();
  EXPECT_GT(after, before);
  io.poll();  // the records posted to the watcher's executor
  std::optional<Watcher::Next> n = (*w)->poll();
  ASSERT_TRUE(n.has_value());
  const Event* e = std::get_if<Event>(&*n);
  ASSERT_NE(e, nullptr) << text(*n);
  EXPECT_EQ(textForm(*e), "\"a.md\": WRITE");
  EXPECT_GT(e->batch, before);
  EXPECT_LE(e->batch, after);
  EXPECT_EQ((*w)->catchUp(), after);  // nothing more to read
}

TEST_F(WatcherTest, AddFailuresCarryTheSystemMessage) {
  asio::io_context io;
  auto w = Watcher::create(io.get_executor());
  ASSERT_TRUE(w.has_value());
  auto missing = (*w)->add("missing.md");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "no such file or directory");
  write("f", "");
  auto notDir = (*w)->add("f/x.md");
  ASSERT_FALSE(notDir.has_value());
  EXPECT_EQ(notDir.error().text(), "not a directory");
}

// The process's open descriptors, and among them the inotify instances.
int countOpenFds(bool inotifyOnly = false) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(e.path(), ec);
    if (!inotifyOnly || target == "anon_inode:inotify") {
      ++n;
    }
  }
  return n;
}

TEST_F(WatcherTest, CreateFailureCarriesTheSystemMessage) {
  asio::io_context io;
  // A first watcher comes and goes while descriptors are free, so the shared instance's
  // bookkeeping exists (the sanitizers' own checks need a descriptor when it is made).
  ASSERT_TRUE(Watcher::create(io.get_executor()).has_value());
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // No descriptor left: the soft limit at the lowest one free.
  const int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto w = Watcher::create(io.get_executor());
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().text(), "too many open files");
}

// The process's inotify watches, over all its instances.
int countKernelWatches() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) != "anon_inode:inotify") {
      continue;
    }
    std::ifstream info(fs::path("/proc/self/fdinfo") / e.path().filename());
    for (std::string line; std::getline(info, line);) {
      n += line.rfind("inotify wd:", 0) == 0;
    }
  }
  return n;
}

TEST_F(WatcherTest, ReleaseClosesTheDescriptor) {
  write("a.md", "x");
  asio::io_context io;
  const int before = countOpenFds(true);
  {
    auto w = Watcher::create(io.get_executor());
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE((*w)->add("a.md").has_value());
    EXPECT_EQ(countOpenFds(true), before + 1);
    (*w)->close();
    EXPECT_EQ(countOpenFds(true), before);
    EXPECT_FALSE((*w)->isOpen());
  }
  {
    // The watches end with the release, also while the instance stays open for another watcher.
    auto other = Watcher::create(io.get_executor());
    auto w = Watcher::create(io.get_executor());
    ASSERT_TRUE(other.has_value() && w.has_value());
    ASSERT_TRUE((*w)->add("a.md").has_value());
    ASSERT_TRUE((*w)->add(".").has_value());
    EXPECT_EQ(countKernelWatches(), 2);
    (*w)->close();
    EXPECT_EQ(countKernelWatches(), 0);
    EXPECT_EQ(countOpenFds(true), before + 1);
  }
  {
    // Destroying an open watcher releases it as well.
    auto w = Watcher::create(io.get_executor());
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(countOpenFds(true), before + 1);
  }
  EXPECT_EQ(countOpenFds(true), before);
}

// Waits up to a second for the next event or error, as text.
std::string nextText(asio::io_context& io, Watcher& w) {
  std::string got = "nothing";
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        got = text(co_await w.next());
        io.stop();
      },
      asio::detached);
  io.restart();
  io.run_for(std::chrono::seconds(1));
  return got;
}

// Watchers on one file share one instance and one kernel watch, and each gets the events under
// the name it watched (here two links of one file), marked as the same read.
TEST_F(WatcherTest, WatchersShareTheInstanceAndTheWatch) {
  write("a.md", "x");
  ASSERT_EQ(::link("a.md", "b.md"), 0);
  asio::io_context io;
  const int instances = countOpenFds(true);
  auto first = Watcher::create(io.get_executor());
  auto second = Watcher::create(io.get_executor());
  ASSERT_TRUE(first.has_value() && second.has_value());
  Watcher& a = **first;
  Watcher& b = **second;
  Result<int> ida = a.add("a.md");
  Result<int> idb = b.add("b.md");
  ASSERT_TRUE(ida.has_value() && idb.has_value());
  EXPECT_EQ(*ida, *idb);
  EXPECT_EQ(countOpenFds(true), instances + 1);
  EXPECT_EQ(countKernelWatches(), 1);

  write("a.md", "more");
  std::uint64_t batchA = 0;
  std::uint64_t batchB = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        Watcher::Next na = co_await a.next();
        Watcher::Next nb = co_await b.next();
        EXPECT_EQ(text(na), "\"a.md\": WRITE");
        EXPECT_EQ(text(nb), "\"b.md\": WRITE");
        batchA = std::holds_alternative<Event>(na) ? std::get<Event>(na).batch : 0;
        batchB = std::holds_alternative<Event>(nb) ? std::get<Event>(nb).batch : 0;
        io.stop();
      },
      asio::detached);
  io.run_for(std::chrono::seconds(2));
  EXPECT_NE(batchA, 0u);
  EXPECT_EQ(batchA, batchB);

  // One watcher ends its watch: the kernel watch stays for the other, which still hears.
  a.remove(*ida);
  EXPECT_EQ(countKernelWatches(), 1);
  write("b.md", "again");
  EXPECT_EQ(nextText(io, b), "\"b.md\": WRITE");
  EXPECT_EQ(a.poll().has_value(), false);
  // The last interest goes: the kernel watch ends; the last watcher goes: the instance closes.
  b.remove(*idb);
  EXPECT_EQ(countKernelWatches(), 0);
  a.close();
  EXPECT_EQ(countOpenFds(true), instances + 1);
  b.close();
  EXPECT_EQ(countOpenFds(true), instances);
}

// Hundreds of watchers, more than the kernel's default of 128 instances per user, all on one
// instance; each hears of the change.
TEST_F(WatcherTest, HundredsOfWatchersOnOneInstance) {
  write("a.md", "x");
  asio::io_context io;
  const int instances = countOpenFds(true);
  std::vector<std::unique_ptr<Watcher>> watchers;
  for (int i = 0; i < 300; ++i) {
    auto w = Watcher::create(io.get_executor());
    ASSERT_TRUE(w.has_value()) << i << " " << w.error().text();
    ASSERT_TRUE((*w)->add("a.md").has_value());
    watchers.push_back(std::move(*w));
  }
  EXPECT_EQ(countOpenFds(true), instances + 1);
  EXPECT_EQ(countKernelWatches(), 1);
  write("a.md", "y");
  int heard = 0;
  for (auto& w : watchers) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          heard += std::holds_alternative<Event>(co_await w->next());
          if (heard == 300) {
            io.stop();
          }
        },
        asio::detached);
  }
  io.run_for(std::chrono::seconds(5));
  EXPECT_EQ(heard, 300);
  watchers.clear();
  EXPECT_EQ(countOpenFds(true), instances);
}

}  // namespace
}  // namespace quenzel::watch
