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
#include <variant>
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
  // been taken (150 ms). Gives one line per event that led to a step: the event's text form,
  // "as" and the line logged under the document's name instead, or "-" when nothing is logged;
  // then "push", "ended" or an error as they apply, then the state after it.
  std::vector<std::string> follow(const std::string& path,
                                  const std::vector<std::function<void()>>& changes) {
    asio::io_context io;
    std::vector<std::string> seen;
    auto w = watch::Watcher::create(io.get_executor());
    EXPECT_TRUE(w.has_value());
    watch::Watcher& watcher = **w;
    Follow f(watcher, path);
    EXPECT_EQ(f.start(), std::nullopt);
    EXPECT_EQ(f.state(), Follow::State::watching);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          for (;;) {
            const watch::Watcher::Next n = co_await watcher.next();
            const watch::Event* e = std::get_if<watch::Event>(&n);
            if (e == nullptr) {
              co_return;
            }
            const Follow::Step step = f.onEvent(*e);
            std::string line;
            switch (step.line) {
              case Follow::Step::Line::none:
                if (!step.push && !step.ended) {
                  continue;
                }
                line = "-";
                break;
              case Follow::Step::Line::event:
                line = watch::textForm(*e);
                break;
              case Follow::Step::Line::name:
                line = "as " + watch::textForm(f.name(), step.kinds);
                break;
            }
            line += step.push ? " push" : "";
            line += step.ended ? " ended" : "";
            line += step.error ? " " + step.error->text() : "";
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

// A directory on the way renamed away takes the file with it: the name is awaited, logged as
// the file renamed away, and followed again when a file is at the name.
TEST_F(FollowTest, DirectoryRenamedAwayAndCreatedAgain) {
  fs::create_directories("docs/api");
  write("docs/api/guide.md", "x");
  EXPECT_EQ(
      follow("docs/api/guide.md",
             {[] { fs::rename("docs", "docs.old"); },
              [] { std::ofstream("docs.old/api/guide.md", std::ios::app) << "old"; },
              [] { fs::create_directories("docs/api"); }, [] { write("docs/api/guide.md", "new"); },
              [] { std::ofstream("docs/api/guide.md", std::ios::app) << "more"; }}),
      (std::vector<std::string>{
          "as \"docs/api/guide.md\": RENAME awaitingName",
          "\"docs/api/guide.md\": CREATE push watching",
          "\"docs/api/guide.md\": WRITE push watching",
      }));
}

// A directory that comes back with the file already in it (moved back, or renamed over the
// name's directory) brings the name back at once.
TEST_F(FollowTest, DirectoryMovedBackWithTheFile) {
  fs::create_directory("d");
  write("d/a.md", "x");
  EXPECT_EQ(follow("d/a.md", {[] { fs::rename("d", "e"); }, [] { fs::rename("e", "d"); },
                              [] { std::ofstream("d/a.md", std::ios::app) << "y"; }}),
            (std::vector<std::string>{"as \"d/a.md\": RENAME awaitingName",
                                      "as \"d/a.md\": CREATE push watching",
                                      "\"d/a.md\": WRITE push watching"}));
}

// Removed with its directory, in one go or one after the other: awaited from the served
// directory down, and followed when both are back.
TEST_F(FollowTest, FileAndDirectoryRemovedAndCreatedAgain) {
  for (bool atOnce : {true, false}) {
    fs::create_directory("d");
    write("d/a.md", "x");
    std::vector<std::function<void()>> changes;
    if (atOnce) {
      changes.push_back([] { fs::remove_all("d"); });
    } else {
      changes.push_back([] { fs::remove("d/a.md"); });
      changes.push_back([] { fs::remove("d"); });
    }
    changes.push_back([] { fs::create_directory("d"); });
    changes.push_back([] { write("d/a.md", "back"); });
    EXPECT_EQ(follow("d/a.md", changes),
              (std::vector<std::string>{"\"d/a.md\": REMOVE awaitingName",
                                        "\"d/a.md\": CREATE push watching"}))
        << (atOnce ? "at once" : "one after the other");
    fs::remove_all("d");
  }
}

// Other entries of the directories on the way are not the name's, in either state.
TEST_F(FollowTest, OtherEntriesOnTheWayAreNotReported) {
  fs::create_directories("d/e");
  write("d/e/a.md", "x");
  EXPECT_EQ(follow("d/e/a.md", {[] { write("d/other.md", "o"); },
                                [] { fs::rename("d/other.md", "d/other2.md"); },
                                [] { fs::rename("d/e", "d/f"); }, [] { write("d/x.md", "o"); },
                                [] { fs::create_directory("d/g"); }, [] { fs::remove("d/x.md"); }}),
            (std::vector<std::string>{"as \"d/e/a.md\": RENAME awaitingName"}));
}

// The served directory itself renamed away while the name is awaited in it: the end.
TEST_F(FollowTest, ServedDirectoryGoneWhileAwaitingTheName) {
  write("a.md", "x");
  const fs::path moved = dir().string() + ".moved";
  EXPECT_EQ(
      follow("a.md", {[] { fs::remove("a.md"); }, [&] { fs::rename(dir(), moved); }}),
      (std::vector<std::string>{"\"a.md\": REMOVE awaitingName", "\".\": RENAME ended ended"}));
  fs::rename(moved, dir());
}

}  // namespace
}  // namespace quenzel::live
