// What one read of an inotify descriptor returns, taken apart: a run of records, each a fixed
// head (watch, mask, cookie, name length) and, for an entry of a watched directory, its name
// padded with NULs up to that length. Pure: no system calls, the names point into the bytes
// read. Internal to watch/.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quenzel::watch::detail {

struct Notification {
  int wd = -1;  // -1 for a notice about the whole queue (IN_Q_OVERFLOW)
  std::uint32_t mask = 0;
  std::string_view entry;  // the entry's name without its padding; empty for the watched object

  bool operator==(const Notification&) const = default;
};

// The records in bytes, in order. A record cut short at the end (which a read never returns) is
// left out, and so is everything after it.
std::vector<Notification> decodeNotifications(std::string_view bytes);

}  // namespace quenzel::watch::detail
