// Reads benchmark inputs whole, with the failure named the way the rest of the system names it.
#include "bench/bench_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/unique_fd.h"

namespace quenzel::bench {

std::string corpusDir() {
  const char* env = std::getenv("QUENZEL_BENCH_CORPUS");
  if (env != nullptr && *env != '\0') {
    return env;
  }
  return std::string(QUENZEL_SOURCE_DIR) + "/../shared/bench-corpus";
}

Result<std::string> readInput(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    return Error::sys("open", path, errno);
  }
  std::string text;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return text;
    } else if (errno != EINTR) {
      return Error::sys("read", path, errno);
    }
  }
}

}  // namespace quenzel::bench
