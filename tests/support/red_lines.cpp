#include "tests/support/red_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "base/console.h"

namespace quenzel::support {

RedLines::RedLines() {
  EXPECT_EQ(::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC), 0);
  console::redirect(pipe_[1]);
}

RedLines::~RedLines() {
  console::redirect(STDOUT_FILENO);
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

std::string RedLines::taken() {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipe_[0], buf, sizeof buf)) > 0) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

std::string RedLines::red(std::string_view line) {
  return console::formatRed(
      line, console::decideColour(std::getenv("TERM"), ::isatty(STDOUT_FILENO) == 1));
}

}  // namespace quenzel::support
