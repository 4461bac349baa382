#include "base/console.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/file.h"

namespace quenzel::console {

namespace {
// Taken during static initialisation, before main runs, and never revised.
const bool kColour = decideColour(std::getenv("TERM"), ::isatty(STDOUT_FILENO) == 1);
int outputFd = STDOUT_FILENO;
}  // namespace

bool decideColour(const char* term, bool stdoutIsTerminal) {
  if (term != nullptr && std::strcmp(term, "dumb") == 0) {
    return false;
  }
  return stdoutIsTerminal;
}

void redirect(int fd) {
  outputFd = fd;
}

std::string formatRed(std::string_view message, bool colour) {
  std::string out;
  // The ten extra bytes are five for the opening escape, four for the closing one and one for a
  // newline.
  out.reserve(message.size() + 10);
  if (colour) {
    out.append("\x1b[31m");
  }
  out.append(message);
  if (message.empty() || message.back() != '\n') {
    out.push_back('\n');
  }
  if (colour) {
    out.append("\x1b[0m");
  }
  return out;
}

void red(std::string_view message) {
  // Nothing is left to report a console that cannot be written to.
  (void)writeAll(outputFd, formatRed(message, kColour));
}

}  // namespace quenzel::console
