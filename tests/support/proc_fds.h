// Counting a process's open descriptors, inotify instances and inotify watches through /proc,
// to show that a connection leaves nothing behind.
#pragma once

#include <string>

namespace quenzel::support {

struct FdCounts {
  int fds = 0;      // open descriptors
  int inotify = 0;  // inotify instances among them
  int watches = 0;  // watches held by those instances
  bool operator==(const FdCounts&) const = default;
};

// The counts for a process ("self" or a pid).
FdCounts countFds(const std::string& pid = "self");

}  // namespace quenzel::support
