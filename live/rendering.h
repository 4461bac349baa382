// Renderings shared by the connections open on one file under one document name: connections
// woken by the same change ask with the same key, and the file is read and converted once for
// all of them; the bytes are shared, never copied. Connections whose names read differently
// (doc.md and doc.md/., which is no file at all) never share. Internal to live/.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "watch/watcher.h"

namespace quenzel::live {

// Which reading of a file a push wants: one that shows every change reported by the watcher's
// read `batch` (Event::batch) and the reads before it; and, for the look after the settle, one
// newer than reading `after` of the file (0: any), which converts whatever it finds.
struct ChangeKey {
  std::uint64_t batch = 0;
  std::uint64_t after = 0;
  bool operator==(const ChangeKey&) const = default;
};

struct Rendering {
  std::shared_ptr<const std::string> html;  // the fragment, never null; empty when unsettled
  // A writer was at work (the file empty, or its size moved while it was read): nothing was
  // converted; look again after the settle.
  bool unsettled = false;
  std::uint64_t reading = 0;  // which reading of the file this is, from 1
};

// A connection's share in its file's renderings; the connections holding one on the same
// document name share one rendering per key.
class SharedRendering {
 public:
  // `watcher` is the connection's own; reading through it takes in the notifications the
  // kernel holds first, so that the reading is known to show the changes they report.
  SharedRendering(std::string path, watch::Watcher& watcher);

  // A rendering for key: the latest one made for the name if it shows what key asks for, else
  // one made now, with one reading of the file. A failed read gives red error lines and an empty
  // fragment, as fileToHTML does. A file read again unchanged is not converted again.
  Rendering render(ChangeKey key);

  struct Entry;

 private:
  std::string path_;  // the document name, as read and as shared by
  watch::Watcher& watcher_;
  std::shared_ptr<Entry> entry_;
};

}  // namespace quenzel::live
