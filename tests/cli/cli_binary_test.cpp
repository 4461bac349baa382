// The real quenzel and quenzel-md run with --help and --version: the text on standard output,
// nothing on standard error, exit status 0, and no server started. Other arguments keep their
// meaning: quenzel-md converts the file named first (or standard input), and quenzel still
// serves when given anything else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spill(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// One child run in a fresh temporary directory: its working directory is dir()/cwd, standard
// input comes from a file, standard output and error go to files beside cwd.
class ChildRun {
 public:
  ChildRun() : dir_(temp_.path()) { fs::create_directory(dir_ / "cwd"); }
  ~ChildRun() { kill(); }
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;

  fs::path cwd() const { return dir_ / "cwd"; }
  std::string out() const { return slurp(dir_ / "stdout"); }
  std::string err() const { return slurp(dir_ / "stderr"); }

  void start(const char* binary, const std::vector<std::string>& args, std::string_view input) {
    spill(dir_ / "stdin", input);
    std::vector<std::string> all = {binary};
    all.insert(all.end(), args.begin(), args.end());
    // Everything the child needs is made before fork, so the child only calls into the system.
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
    for (std::string& a : all) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const std::string inPath = (dir_ / "stdin").string();
    const std::string outPath = (dir_ / "stdout").string();
    const std::string errPath = (dir_ / "stderr").string();
    const std::string cwdPath = cwd().string();
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      int in = ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
      int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (in < 0 || out < 0 || err < 0 || ::chdir(cwdPath.c_str()) != 0 ||
          ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
          ::dup2(err, STDERR_FILENO) < 0) {
        ::_exit(126);
      }
      ::execv(binary, argv.data());
      ::_exit(127);
    }
  }

  // The wait status once the child has ended within `timeout`; nullopt while it still runs.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (pid_ > 0) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return status;
      }
      if (Clock::now() >= deadline) {
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  // Waits until standard error holds `text`, while the child runs.
  bool waitForErr(std::string_view text, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (err().find(text) != std::string::npos) {
        return true;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  quenzel::support::TempDir temp_;
  fs::path dir_;
  pid_t pid_ = -1;
};

constexpr auto kEnds = std::chrono::milliseconds(10000);

struct OptionCase {
  const char* binary;
  const char* program;
  std::vector<std::string> args;
  bool version;
};

TEST(CliBinary, HelpAndVersionPrintAndExitZero) {
  const std::string version = QUENZEL_EXPECTED_VERSION;
  const OptionCase cases[] = {
      {QUENZEL_BIN, "quenzel", {"--version"}, true},
      {QUENZEL_BIN, "quenzel", {"--version", "ignored"}, true},
      {QUENZEL_BIN, "quenzel", {"--help"}, false},
      {QUENZEL_BIN, "quenzel", {"--help", "--version"}, false},
      {QUENZEL_MD_BIN, "quenzel-md", {"--version"}, true},
      {QUENZEL_MD_BIN, "quenzel-md", {"--help"}, false},
      {QUENZEL_MD_BIN, "quenzel-md", {"--help", "notes.md"}, false},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args.front());
    ChildRun run;
    // A file the option must not convert: the option wins over any later argument.
    spill(run.cwd() / "notes.md", "# not converted\n");
    run.start(c.binary, c.args, "# not read either\n");
    std::optional<int> status = run.wait(kEnds);
    ASSERT_TRUE(status) << "still running: the option did not end the program";
    ASSERT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(run.err(), "");
    std::string out = run.out();
    if (c.version) {
      EXPECT_EQ(out, std::string(c.program) + " " + version + "\n");
    } else {
      EXPECT_EQ(out.rfind(std::string("Usage: ") + c.program + " [", 0), 0u) << out;
      EXPECT_NE(out.find("--help"), std::string::npos) << out;
      EXPECT_NE(out.find("--version"), std::string::npos) << out;
      EXPECT_NE(out.find(std::string(c.program) + "(1)"), std::string::npos) << out;
      EXPECT_EQ(out.back(), '\n');
      EXPECT_EQ(out.find("<h1"), std::string::npos) << out;
    }
  }
}

TEST(CliBinary, QuenzelMdKeepsItsArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "<p>from <em>stdin</em></p>\n"},
      {{"notes.md"}, "<p>from <em>notes</em></p>\n"},
      {{"notes.md", "--help"}, "<p>from <em>notes</em></p>\n"},
      {{"notes.md", "--version"}, "<p>from <em>notes</em></p>\n"},
      {{"./--help"}, "<p>from <em>./--help</em></p>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(no argument)") : c.args.front());
    ChildRun run;
    spill(run.cwd() / "notes.md", "from *notes*\n");
    spill(run.cwd() / "--help", "from *./\\-\\-help*\n");
    run.start(QUENZEL_MD_BIN, c.args, "from *stdin*\n");
    std::optional<int> status = run.wait(kEnds);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(run.out(), c.expected);
    EXPECT_EQ(run.err(), "");
  }
}

TEST(CliBinary, QuenzelServesWhatEverElseItIsGiven) {
  const std::vector<std::string> argLists[] = {{"-h"}, {"docs", "--help"}, {"--verbose"}};
  for (const std::vector<std::string>& args : argLists) {
    SCOPED_TRACE(args.front());
    ChildRun run;
    run.start(QUENZEL_BIN, args, "");
    ASSERT_TRUE(run.waitForErr("port: 8080\n", kEnds)) << run.err();
    EXPECT_NE(run.err().find(" quenzel web server running\n"), std::string::npos) << run.err();
    // Still serving a moment later: not ended by the arguments, nor by a failed listen.
    EXPECT_FALSE(run.wait(std::chrono::milliseconds(300))) << run.err();
    EXPECT_EQ(run.out(), "");
    run.kill();
  }
}

}  // namespace
