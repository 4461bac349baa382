#include "tests/support/proc_fds.h"

#include <filesystem>
#include <fstream>

namespace quenzel::support {

FdCounts countFds(const std::string& pid) {
  namespace fs = std::filesystem;
  FdCounts c;
  const fs::path base = fs::path("/proc") / pid;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(base / "fd", ec)) {
    ++c.fds;
    std::error_code linkEc;
    if (fs::read_symlink(e.path(), linkEc) != "anon_inode:inotify") {
      continue;
    }
    ++c.inotify;
    std::ifstream info(base / "fdinfo" / e.path().filename());
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("inotify wd:", 0) == 0) {
        ++c.watches;
      }
    }
  }
  return c;
}

}  // namespace quenzel::support
