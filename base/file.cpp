/*
 * Moves whole contents between descriptors and memory. Reading goes through one loop, the
 * FileBytes form of readAll, which fills the buffer's spare room and counts what arrived; the
 * string form and readWholeFile copy the bytes out of a temporary buffer afterwards. A failed call
 * ends the work with an Error, except EINTR, which repeats it.
 */
#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "base/unique_fd.h"

namespace quenzel {

void FileBytes::reserve(std::size_t n) {
  if (n <= capacity_) {
    return;
  }
  // Moving to new storage invalidates earlier results of view() and end().
  std::unique_ptr<char[]> more = std::make_unique_for_overwrite<char[]>(n);
  std::copy_n(data_.get(), size_, more.get());
  data_ = std::move(more);
  capacity_ = n;
}

Result<void> readAll(int fd, std::string_view name, FileBytes& out,
                     std::optional<std::size_t> regularSize) {
  if (!regularSize) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      regularSize = static_cast<std::size_t>(st.st_size);
    }
  }
  // For a pipe or socket a short read does not mean the end, so there only a read of 0 stops the
  // loop. For a regular file of 10000 bytes the room is 10001, and a read returning 10000 finishes
  // without another call.
  const bool regular = regularSize.has_value();
  // One byte of room past the size shows at once that the file ended there.
  out.reserve(out.size() + (regular && *regularSize > 0 ? *regularSize + 1 : 65536));
  for (;;) {
    // Room must never reach zero: read would then return 0 and pass for the end of the file.
    if (out.capacity() - out.size() < 4096) {
      out.reserve(std::max(out.capacity() * 2, out.size() + 65536));
    }
    const std::size_t room = out.capacity() - out.size();
    const ssize_t n = ::read(fd, out.end(), room);
    if (n == 0) {
      return {};
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Error::sys("read", name, errno);
    }
    out.grow(static_cast<std::size_t>(n));
    // A regular file that filled less than the room offered has been read to its end.
    if (regular && static_cast<std::size_t>(n) < room) {
      return {};
    }
  }
}

Result<void> readAll(int fd, std::string_view name, std::string& out) {
  FileBytes bytes;
  Result<void> read = readAll(fd, name, bytes);
  out.append(bytes.view());  // what arrived before a failure too
  return read;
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
  // Opening a directory read-only succeeds, so that mistake surfaces in readAll as a "read" error.
  UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    return Error::sys("open", path, errno);
  }
  FileBytes bytes;
  Result<void> read = readAll(fd.get(), path, bytes);
  if (!read) {
    return read.error();
  }
  return bytes.str();
}

}  // namespace quenzel
