#include "utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/console.h"
#include "base/file.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "markdown/markdown.h"

namespace quenzel {

void check(const std::optional<Error>& err) {
  if (err) {
    console::red(err->text());
  }
}

namespace {

// Reads a regular file whole. Opening never blocks (O_NONBLOCK: a FIFO without a writer would
// hold the thread in open or read), and only regular files are read: a directory fails as its
// read would ("is a directory"), pipes, sockets and devices as "not a regular file". shown is
// the name as the error text gives it.
Result<FileBytes> readRegularFile(std::string_view path, std::string_view shown) {
  const std::string name(path);
  if (name.find('\0') != std::string::npos) {
    return Error::sys("open", shown, EINVAL);
  }
  UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) {
    return Error::sys("open", shown, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return Error::sys("stat", shown, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    return Error::sys("read", shown, EISDIR);
  }
  if (!S_ISREG(st.st_mode)) {
    return Error("read " + std::string(shown) + ": not a regular file");
  }
  // The size from this fstat: the reading does not look again.
  FileBytes bytes;
  Result<void> read = readAll(fd.get(), shown, bytes, static_cast<std::size_t>(st.st_size));
  if (!read) {
    return read.error();
  }
  return bytes;
}

}  // namespace

std::optional<FileBytes> readFileOrReport(std::string_view path) {
  // The name may come from a request: its control characters go out escaped.
  const std::string shown = log::escapeControls(path);
  Result<FileBytes> text = readRegularFile(path, shown);
  if (!text) {
    console::red(shown);
    check(text.error());
    return std::nullopt;
  }
  return std::move(text).value();
}

std::string readFile(std::string_view path) {
  std::optional<FileBytes> bytes = readFileOrReport(path);
  return bytes ? bytes->str() : std::string();
}

std::string fileToHTML(std::string_view path) {
  // Converted from the bytes as read, without a copy into a string.
  const std::optional<FileBytes> bytes = readFileOrReport(path);
  return markdown::toHtml(bytes ? bytes->view() : std::string_view());
}

namespace {

struct DirEntry {
  std::string name;
  bool isDir;
};

// A directory stream, closed once when it goes.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// The entries of one directory, sorted by byte order of their names; fails when the directory
// cannot be opened.
bool listDir(const std::string& dir, std::vector<DirEntry>& out) {
  const UniqueDir d(::opendir(dir.empty() ? "." : dir.c_str()));
  if (!d) {
    return false;
  }
  while (dirent* e = ::readdir(d.get())) {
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
