// Runs the real quenzel binary as a child process for black-box tests: a fresh temporary
// tree (root/srv is the served directory and the child's working directory; its stdout and
// stderr go to files beside srv, so they never show in the index), start-up bounded by a
// deadline, and an end that kills the child, also when the test process dies first. Every test
// that starts it holds the CTest resource lock port8080, because the binary always listens on
// :8080.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "tests/support/client.h"
#include "tests/support/temp_dir.h"

namespace quenzel::support {

// The binary under test: $QUENZEL_BIN if set, else the one this tree builds.
const char* serverBinary();

class ServerProcess {
 public:
  ServerProcess();
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  const fs::path& root() const { return root_.path(); }
  const fs::path& served() const { return served_; }

  // Writes `bytes` to `rel` under the served directory, creating parent directories.
  void writeFile(const fs::path& rel, std::string_view bytes) const;

  // Starts the binary in the served directory and waits until both start-up lines are logged
  // and it listens on :8080. Fails (with the child's stderr) on a deadline or an exit.
  ::testing::AssertionResult start(Millis timeout = Millis(10000));
  // Only forks and execs the binary (for runs that are expected to end by themselves).
  ::testing::AssertionResult launch();
  // The running child's process id, or -1.
  pid_t pid() const { return pid_; }
  // True while the child has not exited; records its wait status once it has.
  bool running();
  // The child's wait status after it exited within `timeout`; nullopt if still running.
  std::optional<int> waitExit(Millis timeout);
  // Ends the child (SIGTERM, then SIGKILL after a bounded wait) and reaps it.
  void stop();

  // Before launch: the child's stdout becomes a terminal (raw mode, so bytes arrive as
  // written) and its TERM is set to `term`; stdoutText() then reads what reached the terminal.
  void stdoutOnTerminal(std::string term);

  std::string stdoutText() const;
  std::string stderrText() const;
  // Waits until stderr holds a line whose message (after the time stamp) is exactly `message`.
  bool waitForLogLine(std::string_view message, Millis timeout = kIoTimeout) const;

 private:
  TempDir root_;
  fs::path served_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  UniqueFd ptyMaster_;
  std::string term_;
  mutable std::string ptyText_;
};

// Splits a log text into lines and checks each is "YYYY/MM/DD HH:MM:SS message"; returns the
// messages of the stamped lines. Lines without a valid stamp are returned as "!<line>".
std::vector<std::string> logMessages(std::string_view text);
// True when `line` starts with a valid "YYYY/MM/DD HH:MM:SS " stamp.
bool hasStamp(std::string_view line);

// The fixture for tests that need the server: the binary started fresh in an empty served
// directory before each test, checked still alive and killed after it.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Files may be written before or after start: the server caches nothing.
  ServerProcess server_;
  bool started_ = false;
};

}  // namespace quenzel::support
