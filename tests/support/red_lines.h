// The red error lines a test causes, captured: while one RedLines lives, the console's red lines
// go into a pipe of its own instead of standard output.
#pragma once

#include <string>
#include <string_view>

namespace quenzel::support {

class RedLines {
 public:
  RedLines();
  ~RedLines();
  RedLines(const RedLines&) = delete;
  RedLines& operator=(const RedLines&) = delete;

  // Everything written as red lines since the last call.
  std::string taken();

  // The bytes of one red line of `line`, coloured as the process decided at start from the same
  // environment and standard output.
  static std::string red(std::string_view line);

 private:
  int pipe_[2] = {-1, -1};
};

}  // namespace quenzel::support
