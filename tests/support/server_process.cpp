// Child process control for the black-box tests: fork + exec with the working directory and
// output files set in the child, polling waits with deadlines, and a kill at the end.
#include "tests/support/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "base/ascii.h"

namespace quenzel::support {

// The environment's own pointer is handed back without a copy, so it stays good only while
// QUENZEL_BIN is left unchanged in this process.
const char* serverBinary() {
  // QUENZEL_BIN in the environment runs the tests against another build or an installed copy.
  const char* env = std::getenv("QUENZEL_BIN");
  // A variable set to nothing counts as unset.
  return env != nullptr && env[0] != '\0' ? env : QUENZEL_BIN;
}

namespace {

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The inodes of the sockets listening on TCP port `port` in the network namespace of pid.
std::set<std::string> listeningInodes(pid_t pid, int port) {
  std::set<std::string> inodes;
  // The kernel's table writes ports as four upper-case hex digits, so port 8080 becomes ":1F90".
  char local[16];
  std::snprintf(local, sizeof local, ":%04X", port);
  // A socket bound to an IPv6 address stands only in tcp6, even when it takes IPv4 connections
  // too, so both tables are read.
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in(fs::path("/proc") / std::to_string(pid) / "net" / table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
      std::istringstream fields(line);
      std::string sl, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> sl >> address >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      // State 0A is LISTEN. Matching just the end of the address accepts a listener on whichever
      // local address.
      if (state == "0A" && address.ends_with(local)) {
        inodes.insert(inode);
      }
    }
  }
  return inodes;
}

// True when process pid itself holds a socket listening on TCP port `port`.
bool listensOn(pid_t pid, int port) {
  const std::set<std::string> inodes = listeningInodes(pid, port);
  std::error_code ec;
  // With ec, a process whose fd directory cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& e : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
    std::error_code linkEc;
    // A descriptor may close between the listing and this call; the link is then empty and fails
    // the prefix test.
    const std::string link = fs::read_symlink(e.path(), linkEc).string();
    // The prefix has 8 characters and the closing bracket one more: "socket:[12345]" has 14, so
    // substr(8, 5) leaves "12345".
    if (link.starts_with("socket:[") && inodes.contains(link.substr(8, link.size() - 9))) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool hasStamp(std::string_view line) {
  // 0123456789012345678901
  // YYYY/MM/DD HH:MM:SS x
  if (line.size() < 20) {
    return false;
  }
  // The size test above makes index 19 readable. A line of exactly 20 characters passes and has an
  // empty message.
  return ascii::isDigits(line.substr(0, 4)) && line[4] == '/' &&
         ascii::isDigits(line.substr(5, 2)) && line[7] == '/' &&
         ascii::isDigits(line.substr(8, 2)) && line[10] == ' ' &&
         ascii::isDigits(line.substr(11, 2)) && line[13] == ':' &&
         ascii::isDigits(line.substr(14, 2)) && line[16] == ':' &&
         ascii::isDigits(line.substr(17, 2)) && line[19] == ' ';
}

std::vector<std::string> logMessages(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    out.push_back(hasStamp(line) ? std::string(line.substr(20)) : "!" + std::string(line));
    // An unfinished last line is marked, so it cannot equal an awaited message. The loop must end
    // here: npos + 1 wraps to 0, remove_prefix would drop nothing and the same line would repeat
    // for ever.
    if (nl == std::string_view::npos) {
      out.back() += " (no newline)";
      break;
    }
    text.remove_prefix(nl + 1);
  }
  return out;
}

// root_ is declared before served_, so the temporary tree is made before the path inside it is
// derived.
ServerProcess::ServerProcess() : served_(root_.path() / "srv") {
  fs::create_directory(served_);
}

// The child is ended before the members go, so it no longer uses the tree when root_ removes it.
ServerProcess::~ServerProcess() {
  stop();
}

void ServerProcess::writeFile(const fs::path& rel, std::string_view bytes) const {
  // TempDir::write takes paths relative to the root, hence the "srv" put in front.
  root_.write(served_.filename() / rel, bytes);
}

::testing::AssertionResult ServerProcess::start(Millis timeout) {
  if (auto launched = launch(); !launched) {
    return launched;
  }
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // launch() has set pid_, so a false result here means running() has just recorded status_,
    // which the message below dereferences.
    if (!running()) {
      std::string log = stderrText();
      auto failure = ::testing::AssertionFailure();
      if (log.find("address already in use") != std::string::npos) {
        // Another process on this machine holds :8080 (a server left running, say).
        failure << "port 8080 is taken by another process; stop it, or run the tests in a "
                   "network namespace of their own: unshare -n sh -c 'ip link set lo up && "
                   "ctest ...'\n";
      }
      // This is the raw wait status, not the exit code: exit code 1 shows as 256.
      return failure << "server exited during start-up, status " << *status_ << ", stderr:\n"
                     << log;
    }
    // The start-up lines come before listening. Only the child's own listening socket counts, so
    // that another process on the port is never taken for it, and no probe connection is left
    // for the server to hold while the test runs.
    if (stderrText().find("port: 8080\n") != std::string::npos && listensOn(pid_, 8080)) {
      return ::testing::AssertionSuccess();
    }
    std::this_thread::sleep_for(Millis(10));
  }
  return ::testing::AssertionFailure() << "server did not accept on :8080 in time, stderr:\n"
                                       << stderrText();
}

::testing::AssertionResult ServerProcess::launch() {
  const char* bin = serverBinary();
  if (!fs::exists(bin)) {
    return ::testing::AssertionFailure() << "server binary missing: '" << bin << "'";
  }
  // The strings are made before the fork, so the child only passes pointers to them.
  std::string out = (root() / "stdout.log").string();
  std::string err = (root() / "stderr.log").string();
  std::string dir = served_.string();
  // Stays -1 without a terminal, which sends the child's stdout to the file.
  int ptySlave = -1;
  if (ptyMaster_) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    ptySlave = ::open(::ptsname(ptyMaster_.get()), O_RDWR | O_NOCTTY);
    termios tio{};
    if (ptySlave < 0 || ::tcgetattr(ptySlave, &tio) != 0) {
      return ::testing::AssertionFailure() << "cannot open the terminal's slave side";
    }
    ::cfmakeraw(&tio);
    ::tcsetattr(ptySlave, TCSANOW, &tio);
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    return ::testing::AssertionFailure() << "fork failed";
  }
  if (pid == 0) {
    // The server must not outlive a test process that crashed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Truncating gives a second launch empty logs, so start() cannot find the start-up lines of an
    // earlier run.
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int n = ::open("/dev/null", O_RDONLY);
    // Status 126 means the set-up failed, 127 that exec did. _exit skips the exit handlers and
    // stdio buffers copied from the test process.
    if (o < 0 || e < 0 || n < 0 || ::chdir(dir.c_str()) != 0) {
      ::_exit(126);
    }
    ::dup2(n, 0);
    ::dup2(ptySlave >= 0 ? ptySlave : o, 1);
    if (!term_.empty()) {
      ::setenv("TERM", term_.c_str(), 1);
    }
    ::dup2(e, 2);
    ::execl(bin, bin, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The child has its own copy; one kept open here would hide from the master side that the child
  // has closed its end.
  if (ptySlave >= 0) {
    ::close(ptySlave);
  }
  pid_ = pid;
  status_.reset();
  return ::testing::AssertionSuccess();
}

bool ServerProcess::running() {
  if (pid_ < 0) {
    return false;
  }
  int st = 0;
  // WNOHANG makes this return 0 at once while the child runs.
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = st;
    // Once reaped, the number may go to another process, so it must not be signalled or waited for
    // again.
    pid_ = -1;
    return false;
  }
  return true;
}

std::optional<int> ServerProcess::waitExit(Millis timeout) {
  // The child is checked before the clock, so even a zero timeout reports one that has already
  // exited.
  auto deadline = Clock::now() + timeout;
  while (running()) {
    if (Clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(Millis(5));
  }
  return status_;
}

void ServerProcess::stop() {
  if (!running()) {
    return;
  }
  ::kill(pid_, SIGTERM);
  // This tests whether a status is present, not its value, so an exit with status 0 counts as
  // ended.
  if (waitExit(Millis(3000))) {
    return;
  }
  ::kill(pid_, SIGKILL);
  // SIGKILL cannot be caught or ignored, so this wait has no deadline.
  int st = 0;
  ::waitpid(pid_, &st, 0);
  status_ = st;
  pid_ = -1;
}

void ServerProcess::stdoutOnTerminal(std::string term) {
  // O_NONBLOCK lets stdoutText() take what is there without waiting for more; O_CLOEXEC keeps the
  // master side out of the child.
  ptyMaster_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!ptyMaster_ || ::grantpt(ptyMaster_.get()) != 0 || ::unlockpt(ptyMaster_.get()) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    // Without a master side, launch() and stdoutText() both go back to the file.
    ptyMaster_.reset();
  }
  term_ = std::move(term);
}

std::string ServerProcess::stdoutText() const {
  // Bytes read from a terminal are gone from it, so they gather in ptyText_ and each call returns
  // the whole output so far.
  if (ptyMaster_) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(ptyMaster_.get(), buf, sizeof buf)) > 0) {
      ptyText_.append(buf, static_cast<std::size_t>(n));
    }
    return ptyText_;
  }
  return readAll(root() / "stdout.log");
}
std::string ServerProcess::stderrText() const {
  return readAll(root() / "stderr.log");
}

bool ServerProcess::waitForLogLine(std::string_view message, Millis timeout) const {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // The whole log is read again on each round, at least once whatever the timeout, so a line
    // logged before the call is found too.
    for (const std::string& m : logMessages(stderrText())) {
      if (m == message) {
        return true;
      }
    }
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(Millis(5));
  }
}

void ServerTest::SetUp() {
  ASSERT_TRUE(server_.start());
  // A failed ASSERT_TRUE returns before this line, which tells TearDown() that there is no server
  // to check.
  started_ = true;
}

void ServerTest::TearDown() {
  if (!started_) {
    return;
  }
  // This must come before stop(), after which running() is false. EXPECT rather than ASSERT lets
  // the stop still happen.
  EXPECT_TRUE(server_.running()) << "the server died during the test, stderr:\n"
                                 << server_.stderrText();
  server_.stop();
}

}  // namespace quenzel::support
