// The shared renderings. A table from clean name to the file's latest rendering, each entry with
// a lock of its own held while it converts: connections on one file wait for the one reading,
// while connections on other files go on. An entry lives while a connection on its file does.
#include "live/rendering.h"

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "markdown/markdown.h"
#include "utils.h"
#include "watch/event.h"

namespace quenzel::live {

struct SharedRendering::Entry {
  std::mutex lock;
  bool made = false;
  ChangeKey key;
  Rendering rendering;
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

std::atomic<std::uint64_t> conversions{0};

// The table's entry for name; drops entries that nobody holds any more on the way, so the table
// stays as large as the set of files being rendered.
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

constexpr int kRereads = 4;

// True when the regular file at path no longer holds `read` bytes.
bool sizeMoved(const std::string& path, std::size_t read) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::size_t>(st.st_size) != read;
}

bool isEmptyFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

}  // namespace

SharedRendering::SharedRendering(std::string path)
    : path_(std::move(path)), entry_(entryFor(watch::cleanPath(path_))) {}

Rendering SharedRendering::render(ChangeKey key) {
  Entry& e = *entry_;
  std::lock_guard held(e.lock);
  if (e.made && e.key >= key) {
    return e.rendering;
  }
  std::string text = readFile(path_);
  // A writer still at work shows as a size that moved during the reading: read again, a few
  // times at most, so that a save is rarely pushed half written.
  for (int again = 0; again < kRereads && sizeMoved(path_, text.size()); ++again) {
    text = readFile(path_);
  }
  Rendering r;
  r.fileEmpty = text.empty() && isEmptyFile(path_);
  r.html = std::make_shared<const std::string>(markdown::toHtml(text));
  conversions.fetch_add(1, std::memory_order_relaxed);
  e.made = true;
  e.key = key;
  e.rendering = r;
  return r;
}

std::uint64_t conversionCount() {
  return conversions.load(std::memory_order_relaxed);
}

}  // namespace quenzel::live
