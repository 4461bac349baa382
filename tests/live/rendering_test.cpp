// The shared renderings' reading of a file: a writer at work (the file found empty) asks for the
// settle and a second look, while a file that cannot be read is reported once and stands at
// once, with its red lines captured through a pipe.
#include "live/rendering.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/console.h"
#include "tests/support/temp_dir.h"

namespace quenzel::live {
namespace {

namespace fs = std::filesystem;

class RenderingTest : public support::InTempDir {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe2(pipe_, O_NONBLOCK), 0);
    console::redirect(pipe_[1]);
  }
  void TearDown() override {
    console::redirect(STDOUT_FILENO);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  // Everything written as red lines so far.
  std::string captured() {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipe_[0], buf, sizeof buf)) > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
  }
  static std::string red(std::string_view line) {
    return console::formatRed(
        line, console::decideColour(std::getenv("TERM"), ::isatty(STDOUT_FILENO) == 1));
  }

  int pipe_[2] = {-1, -1};
};

// The first look at name, through a watcher of its own.
Rendering firstLook(const std::string& name) {
  boost::asio::io_context io;
  auto w = watch::Watcher::create(io.get_executor());
  EXPECT_TRUE(w.has_value());
  if (!w) {
    return {};
  }
  SharedRendering file(name, **w);
  return file.render(ChangeKey{1, 0});
}

TEST_F(RenderingTest, AnEmptyFileIsLookedAtAgainAfterTheSettle) {
  std::ofstream("a.md").flush();
  boost::asio::io_context io;
  auto w = watch::Watcher::create(io.get_executor());
  ASSERT_TRUE(w.has_value());
  SharedRendering file("a.md", **w);
  const Rendering first = file.render(ChangeKey{1, 0});
  EXPECT_TRUE(first.unsettled);
  const Rendering second = file.render(ChangeKey{1, first.reading});
  EXPECT_FALSE(second.unsettled);
  EXPECT_EQ(*second.html, "");
  EXPECT_EQ(captured(), "");
}

// A file that cannot be read is no writer at work: no settle, no second look, and its failure
// reported once. The name that is not there fails the same way.
TEST_F(RenderingTest, AFileThatCannotBeReadIsReportedOnceAndStands) {
  const Rendering missing = firstLook("gone.md");
  EXPECT_FALSE(missing.unsettled);
  EXPECT_EQ(*missing.html, "");
  EXPECT_EQ(captured(), red("gone.md") + red("open gone.md: no such file or directory"));

  std::ofstream("secret.md") << "# hidden\n";
  fs::permissions("secret.md", fs::perms::none);
  fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // File modes do not bind the superuser: it looks as an unprivileged user in a child process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(77);
    }
    const Rendering r = firstLook("secret.md");
    ::_exit(!r.unsettled && r.html && r.html->empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << "running as root and cannot drop to an unprivileged user";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(captured(), red("secret.md") + red("open secret.md: permission denied"));
}

}  // namespace
}  // namespace quenzel::live
