/*
 * Picks the action from the first argument and writes the version line or a given text, turning
 * the outcome of the write into an exit status.
 */
#include "tools/command_line.h"

#include <unistd.h>

#include <string>

#include "base/file.h"
#include "quenzel/version.h"

namespace quenzel::cli {

Request requestOf(int argc, const char* const* argv) {
  // The null test comes before the string_view is built, since its constructor reads through the
  // pointer.
  if (argc < 2 || argv[1] == nullptr) {
    return Request::run;
  }
  std::string_view first = argv[1];
  if (first == "--help") {
    return Request::help;
  }
  if (first == "--version") {
    return Request::version;
  }
  return Request::run;
}

int print(std::string_view text) {
  return writeAll(STDOUT_FILENO, text) ? 0 : 1;
}

int printVersion(std::string_view program) {
  std::string line(program);
  line.push_back(' ');
  line.append(kVersion);
  line.push_back('\n');
  return print(line);
}

}  // namespace quenzel::cli
