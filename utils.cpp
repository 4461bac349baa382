#include "utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/console.h"
#include "base/unique_fd.h"
#include "markdown/markdown.h"

namespace quenzel {

void check(const std::optional<Error>& err) {
  if (err) {
    console::red(err->text());
  }
}

namespace {

// Reads fd to its end, straight into the string, sized from fstat so that a regular file takes
// one allocation and, when its size holds, one read.
std::optional<Error> readAll(int fd, std::string_view path, std::string& out) {
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // One byte of room past the size shows at once that the file ended there.
  out.reserve(regular && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536);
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
      return std::nullopt;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Error::sys("read", path, errno);
    }
    // A regular file that filled less than the room offered has been read to its end.
    if (regular && static_cast<std::size_t>(n) < room) {
      return std::nullopt;
    }
  }
}

}  // namespace

std::string readFile(std::string_view path) {
  std::string name(path);
  std::optional<Error> err;
  std::string text;
  // A NUL would cut the name short and open another file: no file can have such a name.
  UniqueFd fd(name.find('\0') == std::string::npos ? ::open(name.c_str(), O_RDONLY | O_CLOEXEC)
                                                   : (errno = EINVAL, -1));
  if (!fd) {
    err = Error::sys("open", path, errno);
  } else {
    err = readAll(fd.get(), path, text);
  }
  if (err) {
    console::red(path);
    check(err);
    return {};
  }
  return text;
}

std::string fileToHTML(std::string_view path) {
  return markdown::toHtml(readFile(path));
}

namespace {

struct DirEntry {
  std::string name;
  bool isDir;
};

// The entries of one directory, sorted by byte order of their names; fails when the directory
// cannot be opened.
bool listDir(const std::string& dir, std::vector<DirEntry>& out) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) {
    return false;
  }
  while (dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") {
      continue;
    }
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      // Only file systems that report no type pay for an lstat; a vanished entry counts as a file.
      struct stat st {};
      std::string full = dir.empty() ? std::string(n) : dir + "/" + std::string(n);
      isDir = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({std::string(n), isDir});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return true;
}

// The clean form of a starting directory, as the prefix of its entries ("" for the current one).
std::string entryPrefix(std::string_view dirpath) {
  std::string p(dirpath);
  while (p.size() > 1 && p.back() == '/') {
    p.pop_back();
  }
  while (p.starts_with("./")) {
    p.erase(0, 2);
    while (p.starts_with("/")) {
      p.erase(0, 1);
    }
  }
  if (p == "." || p.empty()) {
    return {};
  }
  return p;
}

}  // namespace

std::vector<std::string> readDir(std::string_view dirpath) {
  std::vector<std::string> paths;
  paths.emplace_back(dirpath);
  // An explicit stack instead of recursion: the tree has no depth limit.
  struct Frame {
    std::string dir;
    std::vector<DirEntry> entries;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({entryPrefix(dirpath), {}, 0});
  if (!listDir(stack.back().dir, stack.back().entries)) {
    return paths;
  }
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const DirEntry& e = top.entries[top.next++];
    std::string full = top.dir.empty()  ? e.name
                       : top.dir == "/" ? "/" + e.name
                                        : top.dir + "/" + e.name;
    paths.push_back(full);
    if (e.isDir) {
      Frame child{std::move(full), {}, 0};
      // An unreadable directory stays listed, without children.
      if (listDir(child.dir, child.entries) && !child.entries.empty()) {
        stack.push_back(std::move(child));
      }
    }
  }
  return paths;
}

}  // namespace quenzel
