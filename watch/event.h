// Watch events, pure: the kinds of change and how inotify masks map to them, the event's text
// form for the log, and the clean form of a watched file name. Nothing here touches the file
// system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quenzel::watch {

// The watch mask: IN_MODIFY, IN_ATTRIB, IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE, IN_DELETE,
// IN_DELETE_SELF and IN_MOVE_SELF.
inline constexpr std::uint32_t kWatchMask = 0xFC6;

// Kinds of change, as bits of a set. The order of the bits is the order of the text form.
enum class EventKind : unsigned {
  create = 1u << 0,
  remove = 1u << 1,
  write = 1u << 2,
  rename = 1u << 3,
  chmod = 1u << 4,
};

struct Event {
  std::string name;    // the watched path in clean form, joined with the entry's name if any
  unsigned kinds = 0;  // EventKind bits
  int watch = -1;      // the watch that reported it
  // The kernel read that delivered it, a number unique in the process. Events of one read share
  // it across every watcher, so watchers woken by the same change can tell so.
  std::uint64_t batch = 0;

  bool has(EventKind k) const { return (kinds & static_cast<unsigned>(k)) != 0; }
};

// The kinds an inotify mask carries; 0 for a mask with none of them.
unsigned kindsFromMask(std::uint32_t mask);

// Appends name in double quotes with backslash escapes: \" \\ \a \b \f \n \r \t \v; \xHH for
// other non-printable ASCII and for bytes that are not valid UTF-8; \uHHHH or \UHHHHHHHH for
// other non-printable characters; printable characters as they are.
void writeQuoted(std::string& out, std::string_view name);

// The log form: the quoted name, ": ", and the kinds in the order CREATE, REMOVE, WRITE, RENAME,
// CHMOD joined by "|".
std::string textForm(std::string_view name, unsigned kinds);
inline std::string textForm(const Event& e) {
  return textForm(e.name, e.kinds);
}

// A file name as it is watched: doubled separators, a trailing "/" and "." elements dropped, a
// leading "/" kept, "." for an empty result. ".." elements stay as they are: the file system
// resolves them through symbolic links, which no rule on the text alone can. (A request path's
// clean form, http::cleanPath, is another rule: rooted, ".." resolved, a trailing "/" kept.)
std::string cleanFileName(std::string_view name);

}  // namespace quenzel::watch
