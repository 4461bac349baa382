// Live updates over the wire, with the tests' raw client, in a temporary served directory.
// Built twice: in-process (the HTTP server on a free loopback port with a one-route router of
// the test's own, the log captured by pointing standard error at a file), and against the real
// binary when QUENZEL_BINARY is defined (port 8080, its standard error in a file).
#include "live/live.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/server.h"
#include "markdown/markdown.h"
#include "tests/live/conversion_probe.h"
#include "tests/support/client.h"
#include "tests/support/proc_fds.h"
#include "tests/support/server.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"
#include "utils.h"
#include "websocket/frame.h"

namespace quenzel {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using support::RawClient;

const char kAnswer101[] =
    "HTTP/1.1 101 Switching Protocols\r\n"
    "Upgrade: websocket\r\n"
    "Connection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
    "\r\n";

// Writes the whole text at the start of the file without truncating it first, so that one save
// is one modification.
void saveInPlace(const std::string& name, const std::string& text) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

void createFile(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << text;
}

class LiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    start();
    if (HasFatalFailure()) {
      return;
    }
    baseline_ = support::countFds(pid_);
    // Skip the start-up lines; every test reads the log from here on.
    skipLines_ = 0;
    skipLines_ = logMessages().size();
  }

  void TearDown() override {
    stop();
    fs::current_path(old_);
  }

#ifdef QUENZEL_BINARY
  // The binary serves a temporary directory of its own, which the test works in too.
  void start() {
    ASSERT_TRUE(server_.start());
    fs::current_path(server_.served());
    logPath_ = server_.root() / "stderr.log";
    pid_ = std::to_string(server_.pid());
    port_ = 8080;
  }

  void stop() {
    server_.stop();
  }
#else
  void start() {
    fs::current_path(dir_.path());
    logPath_ = dir_.path() / ".log";
    const int logFd = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    ASSERT_GE(logFd, 0);
    savedStderr_ = ::dup(2);
    ::dup2(logFd, 2);
    ::close(logFd);
    // A router of one route: "/ws/" and one segment.
    http::Handler handler = [](http::Exchange& ex) -> asio::awaitable<void> {
      http::Request& r = ex.request();
      const std::string_view p = r.path;
      if (p.size() > 4 && p.substr(0, 4) == "/ws/" && p.find('/', 4) == std::string_view::npos) {
        r.vars.emplace_back("path", std::string(p.substr(4)));
        co_await live::serveWs(ex);
        co_return;
      }
      (void)co_await ex.respond(http::notFound());
    };
    ASSERT_TRUE(server_.start(handler));
    port_ = server_.port();
  }

  void stop() {
    server_.stop();
    if (savedStderr_ >= 0) {
      ::dup2(savedStderr_, 2);
      ::close(savedStderr_);
    }
  }
#endif

  // The log's messages, without their time stamps.
  std::vector<std::string> logMessages() {
    std::vector<std::string> out;
    std::ifstream in(logPath_);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line); ++n) {
      if (n >= skipLines_) {
        out.push_back(line.size() > 20 ? line.substr(20) : line);
      }
    }
    return out;
  }

  // Waits until the log holds the message (as a whole line) count times.
  bool waitForLog(const std::string& message, int count = 1, int timeoutMs = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
      int seen = 0;
      for (const std::string& m : logMessages()) {
        seen += m == message;
      }
      if (seen >= count) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  // Waits until the process holds `watches` more inotify watches than at the start.
  bool waitForWatches(int watches, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
      if (support::countFds(pid_).watches == baseline_.watches + watches) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  bool waitForBaseline(int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    support::FdCounts now;
    do {
      now = support::countFds(pid_);
      if (now == baseline_) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << "descriptors " << now.fds << " (at start " << baseline_.fds << "), inotify "
                  << now.inotify << " (" << baseline_.inotify << "), watches " << now.watches
                  << " (" << baseline_.watches << ")";
    return false;
  }

  // A client upgraded on target whose watch is in place.
  std::unique_ptr<RawClient> open(const std::string& target, int watchesAfter = 1,
                                  const std::string& extraHeaders = "") {
    auto c = std::make_unique<RawClient>(port_);
    EXPECT_TRUE(c->connected());
    EXPECT_EQ(c->upgrade(target, extraHeaders), kAnswer101) << target;
    EXPECT_TRUE(waitForWatches(watchesAfter)) << target;
    return c;
  }

  // The next frame must be the rendering of name, as one final unmasked text frame.
  void expectPush(RawClient& c, const std::string& name) {
    expectPushOf(c, fileToHTML(name));
  }

  // The next frame is a push of the fragment want.
  void expectPushOf(RawClient& c, const std::string& want) {
    std::optional<support::Frame> f = c.readFrame();
    ASSERT_TRUE(f.has_value()) << "no push";
    EXPECT_EQ(f->firstByte, 0x81);
    EXPECT_EQ(f->header, websocket::textFrameHeader(want.size()));
    EXPECT_EQ(f->payload, want);
  }

  // For a file created and then written: a push of the created, still empty file may come
  // first; the final push must be the rendering of the written file.
  void expectFinalPush(RawClient& c, const std::string& name) {
    const std::string want = fileToHTML(name);
    for (int i = 0; i < 2; ++i) {
      std::optional<support::Frame> f = c.readFrame();
      ASSERT_TRUE(f.has_value()) << "no push of " << name;
      EXPECT_EQ(f->firstByte, 0x81);
      if (f->payload == want) {
        return;
      }
      EXPECT_EQ(f->payload, "") << "only an empty file may be pushed before";
    }
    ADD_FAILURE() << "the written file was not pushed";
  }

  void expectNoPush(RawClient& c, int waitMs = 300) {
    std::optional<support::Frame> f = c.readFrame(support::Millis(waitMs));
    EXPECT_FALSE(f.has_value()) << "unexpected frame: " << f->payload;
  }

  fs::path old_;
  fs::path logPath_;
  std::size_t skipLines_ = 0;
  std::string pid_ = "self";  // whose descriptors to count
  std::uint16_t port_ = 0;
  support::FdCounts baseline_;
#ifdef QUENZEL_BINARY
  support::ServerProcess server_;
#else
  support::TempDir dir_;
  int savedStderr_ = -1;
  support::InProcessServer server_;
#endif
};

TEST_F(LiveTest, UpgradesWithTheExact101AndPushesEachWrite) {
  createFile("a.md", "first");
  auto c = open("/ws/a.md");
  saveInPlace("a.md", "second");
  expectPush(*c, "a.md");
  saveInPlace("a.md", "third!");
  expectPush(*c, "a.md");
  EXPECT_TRUE(waitForLog("modified file: a.md", 2));
  const std::vector<std::string> want = {
      "websocket a.md",         "event: \"a.md\": WRITE", "modified file: a.md",
      "event: \"a.md\": WRITE", "modified file: a.md",
  };
  EXPECT_EQ(logMessages(), want);
}

TEST_F(LiveTest, FramesOfAllThreeLengthForms) {
  createFile("a.md", "x");
  auto c = open("/ws/a.md");
  for (std::size_t size : {std::size_t{10}, std::size_t{1000}, std::size_t{70000}}) {
    saveInPlace("a.md", std::string(size, 'y'));
    std::optional<support::Frame> f = c->readFrame();
    ASSERT_TRUE(f.has_value()) << size;
    const std::size_t n = fileToHTML("a.md").size();
    std::string header = "\x81";
    if (n < 126) {
      header.push_back(static_cast<char>(n));
    } else if (n < 65536) {
      header += {'\x7e', static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
    } else {
      header += {'\x7f',
                 0,
                 0,
                 0,
                 0,
                 0,
                 static_cast<char>(n >> 16),
                 static_cast<char>(n >> 8),
                 static_cast<char>(n & 0xff)};
    }
    EXPECT_EQ(f->header, header) << size;
    EXPECT_EQ(f->payload.size(), n);
  }
}

TEST_F(LiveTest, ChmodLogsAndPushesNothing) {
  createFile("a.md", "x");
  auto c = open("/ws/a.md");
  ::chmod("a.md", 0600);
  EXPECT_TRUE(waitForLog("event: \"a.md\": CHMOD"));
  expectNoPush(*c);
}

TEST_F(LiveTest, DeleteAlonePushesNothingAndRecreateResumes) {
  createFile("a.md", "x");
  auto c = open("/ws/a.md");
  fs::remove("a.md");
  EXPECT_TRUE(waitForLog("event: \"a.md\": REMOVE"));
  expectNoPush(*c);
  createFile("a.md", "back again");
  expectFinalPush(*c, "a.md");
  EXPECT_TRUE(waitForLog("event: \"a.md\": CREATE"));
  saveInPlace("a.md", "and written");
  expectPush(*c, "a.md");
}

TEST_F(LiveTest, RenameAwayThenWritesToTheMovedFileAreDropped) {
  createFile("a.md", "x");
  auto c = open("/ws/a.md");
  fs::rename("a.md", "moved.md");
  EXPECT_TRUE(waitForLog("event: \"a.md\": RENAME"));
  saveInPlace("moved.md", "y");
  expectNoPush(*c);
  // The name exists again: followed, pushed at once and on later writes.
  fs::rename("moved.md", "a.md");
  expectPush(*c, "a.md");
  saveInPlace("a.md", "zz");
  expectPush(*c, "a.md");
}

TEST_F(LiveTest, RenameOverIsFollowed) {
  createFile("a.md", "old");
  auto c = open("/ws/a.md");
  createFile("a.md.tmp", "new content");
  fs::rename("a.md.tmp", "a.md");
  expectPush(*c, "a.md");
  EXPECT_TRUE(waitForLog("event: \"a.md\": CHMOD"));
  EXPECT_TRUE(waitForLog("event: \"a.md\": REMOVE"));
  // A second rename-over save, and a write in place after it.
  createFile("a.md.tmp", "newer content");
  fs::rename("a.md.tmp", "a.md");
  expectPush(*c, "a.md");
  saveInPlace("a.md", "in place");
  expectPush(*c, "a.md");
  EXPECT_EQ(support::countFds(pid_).watches, baseline_.watches + 1);
}

// The replaced file lives on under another link, so the kernel reports only its changed link
// count: the name is still followed, and writes to the old file push nothing.
TEST_F(LiveTest, RenameOverWhileTheOldFileLivesOn) {
  createFile("a.md", "old");
  ASSERT_EQ(::link("a.md", "keep.md"), 0);
  auto c = open("/ws/a.md");
  createFile("a.md.tmp", "new content");
  fs::rename("a.md.tmp", "a.md");
  expectPush(*c, "a.md");
  saveInPlace("keep.md", "old, changed");
  saveInPlace("a.md", "in place");
  expectPush(*c, "a.md");
  expectNoPush(*c);
  fs::remove("keep.md");
  EXPECT_TRUE(waitForLog("event: \"a.md\": REMOVE"));
  EXPECT_TRUE(waitForWatches(1));
  const std::vector<std::string> want = {
      "websocket a.md",         "event: \"a.md\": CHMOD", "modified file: a.md",
      "event: \"a.md\": WRITE", "modified file: a.md",    "event: \"a.md\": REMOVE",
  };
  EXPECT_EQ(logMessages(), want);
}

TEST_F(LiveTest, SubdirectoryDocument) {
  fs::create_directory("dir");
  createFile("dir/b.md", "x");
  // As the page of dir/b.md loaded from 127.0.0.1:8080 connects; the file and its directory are
  // watched.
  auto c = open("/ws/dir%25b.md", 2, "Origin: http://127.0.0.1:8080\r\n");
  saveInPlace("dir/b.md", "yy");
  expectPush(*c, "dir/b.md");
  EXPECT_TRUE(waitForLog("event: \"dir/b.md\": WRITE"));
  // Followed in the subdirectory too; while the name is awaited, other entries of the directory
  // are not reported.
  fs::remove("dir/b.md");
  EXPECT_TRUE(waitForLog("event: \"dir/b.md\": REMOVE"));
  createFile("dir/other.md", "o");
  createFile("dir/b.md.tmp", "zzz");
  fs::rename("dir/b.md.tmp", "dir/b.md");
  expectPush(*c, "dir/b.md");
  for (const std::string& m : logMessages()) {
    EXPECT_EQ(m.find("other.md"), std::string::npos) << m;
  }
}

// The directory of an open page renamed away and made again, then removed with the file and
// made again: each time the page follows its name once a file is there, with the same log
// lines as for the file itself renamed away (or removed) and created again; the old directory's
// file pushes nothing.
TEST_F(LiveTest, DirectoryRenamedOrRemovedAndCreatedAgainUnderAnOpenPage) {
  fs::create_directory("docs");
  createFile("docs/guide.md", "first");
  auto c = open("/ws/docs%25guide.md", 2);
  fs::rename("docs", "docs.old");
  ASSERT_TRUE(waitForLog("event: \"docs/guide.md\": RENAME"));
  fs::create_directory("docs");
  saveInPlace("docs.old/guide.md", "old");
  expectNoPush(*c);
  createFile("docs/guide.md", "second");
  expectFinalPush(*c, "docs/guide.md");
  saveInPlace("docs/guide.md", "third");
  expectPush(*c, "docs/guide.md");
  fs::remove_all("docs");
  ASSERT_TRUE(waitForLog("event: \"docs/guide.md\": REMOVE"));
  fs::create_directory("docs");
  createFile("docs/guide.md", "fourth");
  expectFinalPush(*c, "docs/guide.md");
  EXPECT_TRUE(waitForLog("event: \"docs/guide.md\": CREATE", 2));
  EXPECT_TRUE(waitForWatches(2));
  std::vector<std::string> lines;
  for (const std::string& m : logMessages()) {
    if (m.rfind("event: ", 0) == 0 && m.find(": WRITE") == std::string::npos) {
      lines.push_back(m);
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "event: \"docs/guide.md\": RENAME", "event: \"docs/guide.md\": CREATE",
                       "event: \"docs/guide.md\": REMOVE", "event: \"docs/guide.md\": CREATE"}));
}

// A name that reads as no file (doc.md/.) watches the same file as doc.md: its connection is
// pushed what its own name reads, nothing, and the pages of doc.md beside it always get the
// file's rendering.
TEST_F(LiveTest, AnAliasNameBesideRealPagesGetsOnlyWhatItsOwnNameReads) {
  createFile("doc.md", "# start");
  auto alias = open("/ws/doc.md%25.");
  std::vector<std::unique_ptr<RawClient>> pages;
  for (int i = 0; i < 3; ++i) {
    pages.push_back(open("/ws/doc.md"));
  }
  int aliasFrames = 0;
  for (int save = 0; save < 6; ++save) {
    const std::string text = "# save " + std::to_string(save) + "\n\n" + std::string(2000, 'x');
    if (save % 2 == 0) {
      saveInPlace("doc.md", text);
    } else {
      createFile("doc.md", text);  // truncated, then written
    }
    for (auto& page : pages) {
      expectPush(*page, "doc.md");
    }
    for (std::optional<support::Frame> f = alias->readFrame(support::Millis(200)); f;
         f = alias->readFrame(support::Millis(50))) {
      ++aliasFrames;
      EXPECT_TRUE(f->payload.empty()) << "save " << save << ": " << f->payload.size() << " bytes";
    }
  }
  EXPECT_GE(aliasFrames, 1);  // its name was read, and read nothing
  EXPECT_TRUE(waitForLog("modified file: doc.md", 6 * 3));
}

TEST_F(LiveTest, MissingFileClosesTheConnection) {
  RawClient c(port_);
  EXPECT_EQ(c.upgrade("/ws/missing.md"), kAnswer101);
  EXPECT_TRUE(c.closesWithin());
  EXPECT_TRUE(waitForLog("no such file or directory"));
  EXPECT_EQ(logMessages(),
            (std::vector<std::string>{"websocket missing.md", "no such file or directory"}));
  c.close();  // the client's own descriptor is in this process too
  EXPECT_TRUE(waitForBaseline());
  // The server goes on serving.
  createFile("a.md", "x");
  auto next = open("/ws/a.md");
  saveInPlace("a.md", "y");
  expectPush(*next, "a.md");
}

TEST_F(LiveTest, RefusedNameIsNotUpgraded) {
  RawClient c(port_);
  const std::string answer = c.upgrade("/ws/..%25secret.md");
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 404 Not Found");
  EXPECT_NE(answer.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "404 page not found\n");
  EXPECT_TRUE(waitForLog("websocket ../secret.md"));
}

TEST_F(LiveTest, RefusedHandshakeOnTheWire) {
  createFile("a.md", "x");
  RawClient c(port_);
  ASSERT_TRUE(c.send("GET /ws/a.md HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n"));
  const std::string answer = c.readAnswer();
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 400 Bad Request");
  EXPECT_NE(answer.find("\r\nSec-Websocket-Version: 13\r\n"), std::string::npos);
  EXPECT_NE(answer.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos);
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "Bad Request\n");
  RawClient foreign(port_);
  const std::string refused = foreign.upgrade("/ws/a.md", "Origin: http://localhost:8080\r\n");
  EXPECT_EQ(refused.substr(0, refused.find("\r\n")), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(refused.substr(refused.find("\r\n\r\n") + 4), "Forbidden\n");
}

TEST_F(LiveTest, DataBeforeTheHandshakeCompletes) {
  createFile("a.md", "x");
  RawClient c(port_);
  ASSERT_TRUE(c.send(RawClient::upgradeRequest("/ws/a.md") + "early"));
  EXPECT_TRUE(c.closesWithin());
  EXPECT_TRUE(waitForLog("websocket: client sent data before handshake is complete"));
  c.close();
  EXPECT_TRUE(waitForBaseline());
}

TEST_F(LiveTest, CloseFrameIsAnsweredAndEverythingReleased) {
  createFile("a.md", "x");
  auto c = open("/ws/a.md");
  const support::FdCounts open = support::countFds(pid_);
  EXPECT_EQ(open.inotify, baseline_.inotify + 1);
  ASSERT_TRUE(c->sendFrame(0x81, "ignored"));
  ASSERT_TRUE(c->sendFrame(0x88, std::string("\x03\xe9", 2)));
  std::optional<support::Frame> f = c->readFrame();
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->header + f->payload, std::string("\x88\x02\x03\xe9", 4));
  EXPECT_TRUE(c->closesWithin());
  c->close();
  EXPECT_TRUE(waitForBaseline());
}

TEST_F(LiveTest, DroppedOrBadClientsReleaseEverything) {
  createFile("a.md", "x");
  auto dropped = open("/ws/a.md");
  dropped->close();
  EXPECT_TRUE(waitForBaseline());
  auto bad = open("/ws/a.md");
  ASSERT_TRUE(bad->send("\x81\x02hi"));  // unmasked
  EXPECT_TRUE(bad->closesWithin());
  bad->close();
  EXPECT_TRUE(waitForBaseline());
}

// How many pages to open so that one inotify instance per page would pass the kernel's
// per-user limit: more than the limit when it is small enough to reach, else 300; either way
// within this process's descriptor limit (the in-process build holds both ends of each
// connection).
int pagesBeyondTheInstanceLimit() {
  int limit = 128;
  std::ifstream("/proc/sys/fs/inotify/max_user_instances") >> limit;
  rlimit fds;
  ::getrlimit(RLIMIT_NOFILE, &fds);
  if (fds.rlim_cur < fds.rlim_max) {
    fds.rlim_cur = fds.rlim_max;  // this process's own soft limit, not a system setting
    ::setrlimit(RLIMIT_NOFILE, &fds);
  }
  const int wanted = limit <= 1000 ? limit + 16 : 300;
  const int room = static_cast<int>(std::min<rlim_t>(fds.rlim_cur, 1 << 20) / 2) - 64;
  return std::min(wanted, room);
}

TEST_F(LiveTest, ManyPagesShareOneInstanceAndEachReceiveThePush) {
  createFile("a.md", "x");
  const int pages = pagesBeyondTheInstanceLimit();
  ASSERT_GT(pages, 128);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < pages; ++i) {
    clients.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(clients.back()->connected());
    ASSERT_EQ(clients.back()->upgrade("/ws/a.md"), kAnswer101) << i;
  }
  const support::FdCounts open = support::countFds(pid_);
  EXPECT_EQ(open.inotify, baseline_.inotify + 1);
  EXPECT_EQ(open.watches, baseline_.watches + 1);
  for (char fill : {'w', 'v'}) {
    saveInPlace("a.md", std::string(5000, fill));
    for (auto& c : clients) {
      expectPush(*c, "a.md");
    }
  }
  EXPECT_TRUE(waitForLog("modified file: a.md", 2 * pages));
  clients.clear();
  EXPECT_TRUE(waitForBaseline());
}

// Pages on different files share the instance too, each with the watch of its own file, and
// each receives only its own file's pushes.
TEST_F(LiveTest, PagesOnDifferentFilesShareTheInstance) {
  createFile("a.md", "a");
  createFile("b.md", "b");
  auto a1 = open("/ws/a.md");
  auto b1 = open("/ws/b.md", 2);
  auto a2 = open("/ws/a.md", 2);
  EXPECT_EQ(support::countFds(pid_).inotify, baseline_.inotify + 1);
  saveInPlace("b.md", "bee");
  expectPush(*b1, "b.md");
  saveInPlace("a.md", "ay");
  expectPush(*a1, "a.md");
  expectPush(*a2, "a.md");
  expectNoPush(*b1, 100);
  // One page on a.md goes: the other still follows it.
  a1->close();
  ASSERT_TRUE(waitForLog("modified file: a.md", 2));
  saveInPlace("a.md", "ayy");
  expectPush(*a2, "a.md");
  a2->close();
  EXPECT_TRUE(waitForWatches(1));
  saveInPlace("b.md", "beee");
  expectPush(*b1, "b.md");
}

// An editor that saves in place truncates the file and then writes it, at some gap: each save
// gives exactly one push, of its text, and never an empty fragment.
TEST_F(LiveTest, TruncateThenWriteGivesOnePushOfTheText) {
  createFile("a.md", "first");
  auto c = open("/ws/a.md");
  int saves = 0;
  for (int gapMs : {0, 1, 5, 10, 0, 3}) {
    const std::string text =
        "# save " + std::to_string(saves) + "\n\ngap " + std::to_string(gapMs) + " ms\n";
    const int fd = ::open("a.md", O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    ++saves;
    expectPush(*c, "a.md");
    expectNoPush(*c, 150);
  }
  EXPECT_TRUE(waitForLog("modified file: a.md", saves));
  int modified = 0;
  int events = 0;
  for (const std::string& m : logMessages()) {
    modified += m == "modified file: a.md";
    events += m == "event: \"a.md\": WRITE";
  }
  EXPECT_EQ(modified, saves);
  EXPECT_GE(events, saves);
}

// Only a repeat within a moment is left out: saving the same text again later pushes it again.
TEST_F(LiveTest, TheSameTextSavedAgainLaterIsPushedAgain) {
  createFile("a.md", "x");
  auto c = open("/ws/a.md");
  for (int i = 0; i < 3; ++i) {
    saveInPlace("a.md", "# same");
    expectPush(*c, "a.md");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(waitForLog("modified file: a.md", 3));
}

TEST_F(LiveTest, AFileReallyEmptiedIsPushedEmpty) {
  createFile("a.md", "# text");
  auto c = open("/ws/a.md");
  ASSERT_EQ(::truncate("a.md", 0), 0);
  std::optional<support::Frame> f = c->readFrame(support::Millis(1000));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->header, std::string("\x81\x00", 2));
  EXPECT_EQ(f->payload, "");
  const std::vector<std::string> want = {"websocket a.md", "event: \"a.md\": WRITE",
                                         "modified file: a.md"};
  EXPECT_EQ(logMessages(), want);
}

#ifndef QUENZEL_BINARY
// Pages woken by the same change share one reading and conversion of the file and receive the
// same bytes; each still logs its own lines. The fragments to expect are converted before the
// count starts, so that only the server's conversions count.
TEST_F(LiveTest, OneConversionPerSaveSharedByThePages) {
  createFile("a.md", "x");
  constexpr int kPages = 20;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kPages; ++i) {
    clients.push_back(open("/ws/a.md"));
  }
  const std::string saved = markdown::toHtml("# one save\n");
  const std::string renamed = markdown::toHtml("# renamed over\n");
  const std::uint64_t before = live::probe::conversions();
  saveInPlace("a.md", "# one save\n");
  for (auto& c : clients) {
    expectPushOf(*c, saved);
  }
  EXPECT_EQ(live::probe::conversions() - before, 1u);
  EXPECT_TRUE(waitForLog("modified file: a.md", kPages));
  EXPECT_TRUE(waitForLog("event: \"a.md\": WRITE", kPages));
  // A save by rename over the name: one conversion as well.
  createFile("a.md.tmp", "# renamed over\n");
  fs::rename("a.md.tmp", "a.md");
  for (auto& c : clients) {
    expectPushOf(*c, renamed);
  }
  EXPECT_EQ(live::probe::conversions() - before, 2u);
  EXPECT_TRUE(waitForLog("modified file: a.md", 2 * kPages));
}

// In-place saves that truncate the file and then write it, some at once and some after a gap,
// so that the two notifications reach the forwarding task in one wake-up or in two: the file is
// converted once per save, and each save pushes once.
TEST_F(LiveTest, AnInPlaceSaveIsConvertedOnce) {
  createFile("a.md", "first");
  auto c = open("/ws/a.md");
  const std::string body(100000, 'x');
  const std::vector<int> gapsMs = {0, 0, 1, 0, 2, 0, 5, 0};
  std::vector<std::string> texts;
  std::vector<std::string> wants;
  for (std::size_t i = 0; i < gapsMs.size(); ++i) {
    texts.push_back("# save " + std::to_string(i) + "\n\n" + body + "\n");
    wants.push_back(markdown::toHtml(texts.back()));
  }
  int saves = 0;
  const std::uint64_t before = live::probe::conversions();
  for (int gapMs : gapsMs) {
    const std::string& text = texts[saves];
    const int fd = ::open("a.md", O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    expectPushOf(*c, wants[saves]);
    ++saves;
    expectNoPush(*c, 150);
  }
  EXPECT_EQ(live::probe::conversions() - before, static_cast<std::uint64_t>(saves));
}
#endif

}  // namespace
}  // namespace quenzel
