// quenzel-md FILE: writes exactly what the server would render for FILE (or for standard input
// when no FILE is given) to standard output, and nothing else, in pieces as it is converted. --help
// and --version as the first argument print the usage text or the version instead.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/console.h"
#include "base/file.h"
#include "base/unique_fd.h"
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

// Asks for huge pages under the whole 2 MiB pages of [data, data + size): reading a large file
// into fresh memory then takes a few page faults instead of one per 4 KiB. Only a hint.
void adviseHugePages(char* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  auto begin = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1);
  std::uintptr_t to = (begin + size) & ~(kHuge - 1);
  if (to > from) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the address is the buffer's own, rounded to a page
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
}

std::string readStdin() {
  std::string text;
  (void)quenzel::readAll(STDIN_FILENO, "standard input", text);  // what arrived is converted
  return text;
}

// A file's bytes, read straight into a buffer of its size when it is a regular file that reads
// whole: no byte is written twice, as a growing string's zero fill and copy would, which for a
// large file is a good part of the run. Otherwise readFile reads it, and reports a failure
// exactly as the server does.
class FileText {
 public:
  explicit FileText(const char* path) {
    if (!readDirectly(path)) {
      bytes_.reset();
      fallback_ = quenzel::readFile(path);
    }
  }
  std::string_view text() const {
    return bytes_ ? std::string_view(bytes_.get(), size_) : std::string_view(fallback_);
  }

 private:
  bool readDirectly(const char* path) {
    quenzel::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
      return false;
    }
    // One byte of room past the size shows whether the file grew since.
    auto room = static_cast<std::size_t>(st.st_size) + 1;
    bytes_ = std::make_unique_for_overwrite<char[]>(room);
    adviseHugePages(bytes_.get(), room);
    while (size_ < room) {
      ssize_t n = ::read(fd.get(), bytes_.get() + size_, room - size_);
      if (n == 0) {
        return true;
      }
      if (n < 0 && errno != EINTR) {
        return false;
      }
      size_ += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    return false;  // it grew: readFile reads it whole
  }

  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::string fallback_;
};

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
  // The same conversion as the server's (fileToHTML: the file read whole, then converted),
  // written out in pieces as it is made instead of held whole: a large file then costs little
  // more memory than its text.
  std::string input;
  std::unique_ptr<FileText> file;
  if (argc > 1) {
    file = std::make_unique<FileText>(argv[1]);
  } else {
    input = readStdin();
  }
  int status = 0;
  quenzel::markdown::writeHtml(
      file ? file->text() : std::string_view(input),
      [&status](std::string_view piece) { status |= quenzel::cli::print(piece); });
  return status;
}
