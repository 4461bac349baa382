#include "utils.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/console.h"
#include "base/file.h"
#include "markdown/markdown.h"

namespace quenzel {

void check(const std::optional<Error>& err) {
  if (err) {
    console::red(err->text());
  }
}

std::string readFile(std::string_view path) {
  Result<std::string> text = readWholeFile(path);
  if (!text) {
    console::red(path);
    check(text.error());
    return {};
  }
  return std::move(text).value();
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
