#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/unique_fd.h"

namespace quenzel {

Result<void> readAll(int fd, std::string_view name, std::string& out) {
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // One byte of room past the size shows at once that the file ended there.
  out.reserve(out.size() +
              (regular && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536));
  for (;;) {
    if (out.capacity() - out.size() < 4096) {
      out.reserve(std::max(out.capacity() * 2, out.size() + 65536));
    }
    const std::size_t at = out.size();
    const std::size_t room = out.capacity() - at;
    out.resize(out.capacity());
    const ssize_t n = ::read(fd, out.data() + at, room);
    out.resize(at + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n == 0) {
      return {};
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Error::sys("read", name, errno);
    }
    // A regular file that filled less than the room offered has been read to its end.
    if (regular && static_cast<std::size_t>(n) < room) {
      return {};
    }
  }
}

Result<void> writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Error::fromErrno(errno).wrap("write");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> readWholeFile(std::string_view path) {
  const std::string name(path);
  if (name.find('\0') != std::string::npos) {
    return Error::sys("open", path, EINVAL);
  }
  UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    return Error::sys("open", path, errno);
  }
  std::string text;
  Result<void> read = readAll(fd.get(), path, text);
  if (!read) {
    return read.error();
  }
  return text;
}

}  // namespace quenzel
