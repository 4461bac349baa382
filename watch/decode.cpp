// Records are copied out of the buffer head by head, since a read gives no alignment for them.
#include "watch/decode.h"

#include <sys/inotify.h>

#include <cstring>

namespace quenzel::watch::detail {

std::vector<Notification> decodeNotifications(std::string_view bytes) {
  std::vector<Notification> out;
  std::size_t pos = 0;
  while (bytes.size() - pos >= sizeof(inotify_event)) {
    inotify_event head;
    std::memcpy(&head, bytes.data() + pos, sizeof head);
    pos += sizeof head;
    if (head.len > bytes.size() - pos) {
      break;
    }
    const std::string_view padded = bytes.substr(pos, head.len);
    pos += head.len;
    out.push_back({head.wd, head.mask, padded.substr(0, padded.find('\0'))});
  }
  return out;
}

}  // namespace quenzel::watch::detail
