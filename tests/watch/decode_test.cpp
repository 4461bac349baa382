// Taking apart what a read of the inotify descriptor returns, on buffers laid out as the kernel
// lays them out: heads, names padded with NULs, several records in one read.
#include "watch/decode.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cstring>
#include <string>
#include <vector>

namespace quenzel::watch::detail {
namespace {

// One record as the kernel writes it: the head, then the name padded to `len` bytes.
std::string record(int wd, std::uint32_t mask, const std::string& name = "",
                   std::uint32_t len = 0) {
  inotify_event head{};
  head.wd = wd;
  head.mask = mask;
  head.len = len;
  std::string out(sizeof head, '\0');
  std::memcpy(out.data(), &head, sizeof head);
  std::string padded = name;
  padded.resize(len, '\0');
  return out + padded;
}

TEST(Decode, RecordsOfOneRead) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<Notification> want;
  };
  const std::string one = record(1, IN_MODIFY);
  const Case cases[] = {
      {"nothing", "", {}},
      {"a file's record", one, {{1, IN_MODIFY, ""}}},
      {"an entry's name without its padding",
       record(2, IN_CREATE, "a.md", 16),
       {{2, IN_CREATE, "a.md"}}},
      {"a name that fills its length",
       record(2, IN_DELETE, "abcdefgh", 8),
       {{2, IN_DELETE, "abcdefgh"}}},
      {"several, in order",
       record(1, IN_MODIFY) + record(2, IN_MOVED_FROM, "x", 16) + record(-1, IN_Q_OVERFLOW) +
           record(1, IN_IGNORED),
       {{1, IN_MODIFY, ""}, {2, IN_MOVED_FROM, "x"}, {-1, IN_Q_OVERFLOW, ""}, {1, IN_IGNORED, ""}}},
      {"a head cut short", one + one.substr(0, 5), {{1, IN_MODIFY, ""}}},
      {"a name cut short",
       one + record(2, IN_CREATE, "a.md", 16).substr(0, sizeof(inotify_event) + 4),
       {{1, IN_MODIFY, ""}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeNotifications(c.bytes), c.want) << c.what;
  }
}

}  // namespace
}  // namespace quenzel::watch::detail
