// The shared renderings. A table from document name to the file's latest rendering, each entry
// with a lock of its own held while it reads and converts: connections on one file wait for the
// one reading, while connections on other files go on. An entry lives while a connection on its
// name does. The table is keyed by the name exactly as it is read, so that what a connection is
// sent is always what its own name reads.
#include "live/rendering.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "markdown/markdown.h"
#include "utils.h"

namespace quenzel::live {

struct SharedRendering::Entry {
  std::mutex lock;
  bool made = false;
  std::uint64_t shows = 0;     // the watcher's last read before the latest reading began
  std::uint64_t readings = 0;  // readings made so far
  Rendering rendering;         // the latest reading's
  // The last text converted and its fragment, so that a file read again unchanged is not
  // converted again.
  FileBytes text;
  std::shared_ptr<const std::string> html;
};

namespace {

using Entry = SharedRendering::Entry;

struct Table {
  std::mutex lock;
  std::unordered_map<std::string, std::weak_ptr<Entry>> entries;
};

Table& table() {
  static Table t;
  return t;
}

// The table's entry for name; drops entries that nobody holds any more on the way, so the table
// stays as large as the set of names being rendered.
std::shared_ptr<Entry> entryFor(const std::string& name) {
  Table& t = table();
  std::lock_guard held(t.lock);
  std::weak_ptr<Entry>& slot = t.entries[name];
  std::shared_ptr<Entry> e = slot.lock();
  if (!e) {
    e = std::make_shared<Entry>();
    slot = e;
    std::erase_if(t.entries, [](const auto& kv) { return kv.second.expired(); });
  }
  return e;
}

// The size of the regular file at path, or -1.
long long regularSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

}  // namespace

SharedRendering::SharedRendering(std::string path, watch::Watcher& watcher)
    : path_(std::move(path)), watcher_(watcher), entry_(entryFor(path_)) {}

Rendering SharedRendering::render(ChangeKey key) {
  Entry& e = *entry_;
  std::lock_guard held(e.lock);
  // An unsettled reading answers only a first look.
  if (e.made && e.shows >= key.batch && e.rendering.reading > key.after &&
      (key.after == 0 || !e.rendering.unsettled)) {
    return e.rendering;
  }
  // Every change reported before the reading begins is in what it reads.
  const std::uint64_t shows = watcher_.catchUp();
  FileBytes text;
  bool failed = false;
  if (regularSize(path_) != 0) {
    std::optional<FileBytes> read = readFileOrReport(path_);
    failed = !read;
    if (read) {
      text = std::move(*read);
    }
  }
  // A writer at work: the file found empty (a save that truncated it first) or its size moved
  // while it was read. The first look converts nothing then; the look after the settle converts
  // whatever it finds. A file that cannot be read (its red lines written) is no writer at work:
  // its empty fragment stands at once, and the failure is reported once.
  const long long size = regularSize(path_);
  const bool atWork =
      !failed && (size == 0 || (size > 0 && static_cast<std::size_t>(size) != text.size()));
  Rendering r;
  r.unsettled = atWork && key.after == 0;
  r.reading = ++e.readings;
  if (r.unsettled) {
    r.html = std::make_shared<const std::string>();
  } else {
    if (!e.html || text.view() != e.text.view()) {
      e.html = text.empty() ? std::make_shared<const std::string>()
                            : std::make_shared<const std::string>(markdown::toHtml(text.view()));
      e.text = std::move(text);
    }
    r.html = e.html;
  }
  e.made = true;
  e.shows = shows;
  e.rendering = r;
  return r;
}

}  // namespace quenzel::live
