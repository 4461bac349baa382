// Renderings shared by the connections open on one file: connections woken by the same change
// ask with the same key, and the file is read and converted once for all of them; the bytes are
// shared, never copied. Internal to live/.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace quenzel::live {

// Which reading of a file a push wants: the kernel read that delivered the change (a number
// unique in the process), and 0 for the first reading after it or 1 for the reading again after
// the settle.
struct ChangeKey {
  std::uint64_t batch = 0;
  int reading = 0;
  // The tool takes the comparison with 0 in the code it makes for a defaulted operator<=> for
  // a null pointer constant (a false positive of modernize-use-nullptr).
  auto operator<=>(const ChangeKey&) const = default;  // NOLINT(modernize-use-nullptr)
};

struct Rendering {
  std::shared_ptr<const std::string> html;  // the fragment, never null
  bool fileEmpty = false;                   // the file was read and held nothing
};

// A connection's share in its file's renderings; the connections holding one on the same file
// share one rendering per key.
class SharedRendering {
 public:
  explicit SharedRendering(std::string path);

  // The rendering for key: made now if no connection on the file asked for this key or a later
  // one yet, else the one made then. A later key's rendering stands for an earlier key's: it
  // shows the file as it is now. A failed read gives red error lines and an empty fragment, as
  // fileToHTML does.
  Rendering render(ChangeKey key);

  struct Entry;

 private:
  std::string path_;  // the document name, as read
  std::shared_ptr<Entry> entry_;
};

// The conversions SharedRendering::render has made in this process.
std::uint64_t conversionCount();

}  // namespace quenzel::live
