// quenzel-md FILE: writes exactly what the server would render for FILE (or for standard input
// when no FILE is given) to standard output, and nothing else, in pieces as it is converted. --help
// and --version as the first argument print the usage text or the version instead.
#include <unistd.h>

#include <string>
#include <string_view>

#include "base/console.h"
#include "base/file.h"
#include "markdown/markdown.h"
#include "tools/command_line.h"
#include "utils.h"

namespace {

constexpr std::string_view kHelp =
    "Usage: quenzel-md [FILE]\n"
    "Writes the HTML fragment that quenzel renders for the Markdown file FILE to standard\n"
    "output, or for standard input when no FILE is given. A file that cannot be read is\n"
    "reported on standard error and gives empty output. See quenzel-md(1).\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

std::string readStdin() {
  std::string text;
  (void)quenzel::readAll(STDIN_FILENO, "standard input", text);  // what arrived is converted
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  switch (quenzel::cli::requestOf(argc, argv)) {
    case quenzel::cli::Request::help:
      return quenzel::cli::print(kHelp);
    case quenzel::cli::Request::version:
      return quenzel::cli::printVersion("quenzel-md");
    case quenzel::cli::Request::run:
      break;
  }
  // Read failures are reported on standard error so that standard output is the fragment alone.
  quenzel::console::redirect(STDERR_FILENO);
  // The same conversion as the server's (fileToHTML), written out in pieces as it is made
  // instead of held whole: a large file then costs little more memory than its text.
  std::string text = argc > 1 ? quenzel::readFile(argv[1]) : readStdin();
  int status = 0;
  quenzel::markdown::writeHtml(
      text, [&status](std::string_view piece) { status |= quenzel::cli::print(piece); });
  return status;
}
