/*
 * Builds each error line as one string and writes it in a loop to a descriptor that starts as
 * standard output and can be switched, under a colour choice fixed before main.
 */
#include "base/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

bool colourEnabled() {
  return kColour;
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
  std::string out = formatRed(message, kColour);
  const char* p = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    ssize_t w = ::write(outputFd, p, left);
    if (w < 0) {
      // An interrupted write sent nothing, so p and left still hold and the same bytes are tried
      // again.
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

}  // namespace quenzel::console
