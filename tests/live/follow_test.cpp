// The follow states against the real kernel, without sockets: each case changes the file
// system, then feeds every event the watcher delivers through Follow and records the steps and
// the state after each, until nothing arrives for 100 ms.
#include "live/follow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quenzel::live {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

const char* stateName(Follow::State s) {
  switch (s) {
    case Follow::State::watching:
      return "watching";
    case Follow::State::awaitingName:
      return "awaitingName";
    case Follow::State::ended:
      return "ended";
  }
  return "?";
}

void write(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << text;
}

// Each test runs in a fresh temporary directory as its working directory.
class FollowTest : public support::InTempDir {
 protected:
  // Follows path and makes each change in turn, each after the events of the one before have
  // been taken (150 ms). Gives one line per event that led to a step: the event's text form (or
  // "-" when it is not logged), then "push", "ended" or an error as they apply, then the state
  // after it.
  std::vector<std::string> follow(const std::string& path,
                                  const std::vector<std::function<void()>>& changes) {
    asio::io_context io;
    std::vector<std::string> seen;
    auto w = watch::Watcher::create(io.get_executor());
    EXPECT_TRUE(w.has_value());
    watch::Watcher& watcher = **w;
    Follow f(watcher, path);
    EXPECT_TRUE(f.start().has_value());
    EXPECT_EQ(f.state(), Follow::State::watching);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          for (;;) {
            watch::Watcher::Next n = co_await watcher.next();
            if (n.kind != watch::Watcher::Next::Kind::event) {
              co_return;
            }
            const Follow::Step step = f.onEvent(n.event);
            if (!step.log && !step.push && !step.ended) {
              continue;
            }
            std::string line = step.log ? watch::textForm(n.event) : "-";
            line += step.push ? " push" : "";
            line += step.ended ? " ended" : "";
            line += step.error.text().empty() ? "" : " " + step.error.text();
            seen.push_back(line + " " + stateName(f.state()));
          }
        },
        asio::detached);
    for (const auto& change : changes) {
      change();
      io.run_for(std::chrono::milliseconds(150));
    }
    watcher.close();
    io.run();
    return seen;
  }
};

TEST_F(FollowTest, WritesPushAndAttributesDoNot) {
  write("a.md", "x");
  EXPECT_EQ(
      follow("a.md",
             {[] { std::ofstream("a.md", std::ios::app) << "y"; },
              [] { fs::permissions("a.md", fs::perms::owner_read | fs::perms::owner_write); }}),
      (std::vector<std::string>{"\"a.md\": WRITE push watching", "\"a.md\": CHMOD watching"}));
}

TEST_F(FollowTest, DeletedThenCreatedAgain) {
  write("a.md", "x");
  EXPECT_EQ(
      follow("a.md",
             {[] { fs::remove("a.md"); }, [] { write("other.md", "o"); }, [] { write("a.md", ""); },
              [] { std::ofstream("a.md", std::ios::app) << "back"; }}),
      (std::vector<std::string>{"\"a.md\": REMOVE awaitingName", "\"a.md\": CREATE push watching",
                                "\"a.md\": WRITE push watching"}));
}

TEST_F(FollowTest, RenamedOverByAnotherFile) {
  write("a.md", "x");
  EXPECT_EQ(
      follow("a.md", {[] {
               write("a.md.tmp", "new");
               fs::rename("a.md.tmp", "a.md");
             }}),
      (std::vector<std::string>{"\"a.md\": CHMOD push watching", "\"a.md\": REMOVE watching"}));
}

// The replaced file lives on under another link: its changes are not the name's, and only its
// end is logged.
TEST_F(FollowTest, ReplacedFileLivesOnUntilItsEnd) {
  write("a.md", "x");
  ASSERT_EQ(::link("a.md", "keep.md"), 0);
  EXPECT_EQ(
      follow("a.md", {[] {
                        write("a.md.tmp", "new");
                        fs::rename("a.md.tmp", "a.md");
                      },
                      [] { std::ofstream("keep.md", std::ios::app) << "old"; },
                      [] { fs::remove("keep.md"); }}),
      (std::vector<std::string>{"\"a.md\": CHMOD push watching", "\"a.md\": REMOVE watching"}));
}

TEST_F(FollowTest, MovedAwayAndBack) {
  write("a.md", "x");
  EXPECT_EQ(follow("a.md", {[] { fs::rename("a.md", "b.md"); },
                            [] { std::ofstream("b.md", std::ios::app) << "y"; },
                            [] { fs::rename("b.md", "a.md"); }}),
            (std::vector<std::string>{"\"a.md\": RENAME awaitingName",
                                      "\"a.md\": CREATE push watching"}));
}

TEST_F(FollowTest, DirectoryGoneWhileAwaitingTheName) {
  fs::create_directory("d");
  write("d/a.md", "x");
  EXPECT_EQ(
      follow("d/a.md", {[] { fs::remove("d/a.md"); }, [] { fs::remove("d"); }}),
      (std::vector<std::string>{"\"d/a.md\": REMOVE awaitingName", "\"d\": REMOVE ended ended"}));
}

// The directory cannot be watched once it is gone: the step that loses the file ends too.
TEST_F(FollowTest, FileAndDirectoryGoneAtOnce) {
  fs::create_directory("d");
  write("d/a.md", "x");
  EXPECT_EQ(follow("d/a.md", {[] {
                     fs::remove("d/a.md");
                     fs::remove("d");
                   }}),
            (std::vector<std::string>{"\"d/a.md\": REMOVE ended no such file or directory ended"}));
}

}  // namespace
}  // namespace quenzel::live
