// quenzel-md FILE: writes exactly what the server would render for FILE (or for standard input
// when no FILE is given) to standard output, and nothing else.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/console.h"
#include "base/file.h"
#include "markdown/markdown.h"
#include "utils.h"

namespace {

std::string readStdin() {
  std::string text;
  (void)quenzel::readAll(STDIN_FILENO, "standard input", text);  // what arrived is converted
  return text;
}

bool writeAll(const std::string& s) {
  const char* p = s.data();
  std::size_t left = s.size();
  while (left > 0) {
    ssize_t w = ::write(STDOUT_FILENO, p, left);
    if (w < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Read failures are reported on standard error so that standard output is the fragment alone.
  quenzel::console::redirect(STDERR_FILENO);
  std::string html =
      argc > 1 ? quenzel::fileToHTML(argv[1]) : quenzel::markdown::toHtml(readStdin());
  return writeAll(html) ? 0 : 1;
}
