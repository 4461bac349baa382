// Following one document name across saves and moves: the file's own watch while the name leads
// to it, with a watch on each directory on the way, so that one of them renamed away or removed
// is noticed; after the file or a directory on the way went, the deepest directory of the name
// that exists is watched until the name leads somewhere again, going down as its directories
// come back; and after another file was moved over the name, the new file's watch, with the old
// file's kept until its own end when it lives on elsewhere (another link, an open descriptor),
// so that its removal is still logged. The served directory itself going ends it all.
// Internal to live/.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "watch/event.h"
#include "watch/watcher.h"

namespace quenzel::live {

class Follow {
 public:
  enum class State {
    watching,      // the name leads to the watched file
    awaitingName,  // the name leads nowhere; its deepest existing directory is watched
    ended,         // nothing left to follow: the served directory went or cannot be watched
  };

  // What the forwarding task does with one event.
  struct Step {
    enum class Line {
      none,   // no "event:" line
      event,  // the event as reported
      name,   // `kinds` under the document's name: a directory on the way took the file away
              // or brought it back
    } line = Line::none;
    unsigned kinds = 0;  // for Line::name
    bool push = false;   // push the file's rendering (a write, or the name leads to a file again)
    bool ended = false;  // close the connection
    std::optional<Error> error;  // a failure to log after the event's line
  };

  Follow(watch::Watcher& watcher, std::string path);

  // Watches the file at the name, and the directories on the way: watching. The error holds the
  // system's message alone; a directory on the way that cannot be watched is not followed.
  std::optional<Error> start();
  // Moves on by one event.
  Step onEvent(const watch::Event& e);

  State state() const { return state_; }
  // The document name in clean form, as events carry it.
  const std::string& name() const { return name_; }

 private:
  // watching, the file removed or moved away: awaitingName, or watching at once when the name
  // leads to a file already.
  Step fileGone(Step step);
  // watching, the name leads to another file than the watched one: watching the new file, the
  // old one kept as stale; awaitingName when the name leads nowhere after all.
  Step fileReplaced(Step step);
  // watching or awaitingName, directory `level` of the name renamed away or removed:
  // awaitingName further up, or watching when the name leads to a file again at once.
  Step directoryGone(std::size_t level, const watch::Event& e, Step step);
  // awaitingName, the awaited entry of the deepest directory exists: further down, or watching.
  Step entryBack(Step step);
  // awaitingName, the served directory itself went away: ended.
  Step servedDirectoryGone(Step step);
  // The stale file removed or moved: its watch ends.
  Step staleGone(Step step);

  // Puts the file watch on the name and notes the file's identity.
  std::optional<Error> attach();
  // attach() for the states that go on without the file when it is not there; true when the
  // file is watched.
  bool attachIfThere();
  // awaitingName from directory `level` down as far as the name's directories exist (going up
  // first past any that do not); watching when the file is there too. ended when not even the
  // served directory can be watched.
  Step awaitFrom(std::size_t level, Step step);
  // Watches directory `level` unless it is watched already.
  std::optional<Error> holdDirectory(std::size_t level);
  // Ends the watch of directory `level`, or of `from` and all below it.
  void releaseDirectory(std::size_t level);
  void releaseDirectories(std::size_t from);
  // The level of the directory watch wd, or nullopt.
  std::optional<std::size_t> levelOf(int wd) const;
  // True when the name now leads to a file other than the watched one.
  bool isReplaced() const;

  watch::Watcher& watcher_;
  std::string path_;  // the document name, as the request gave it
  std::string name_;  // its clean form
  // The directories of the name from the served directory down: "." first, then each prefix
  // of name_ that names a directory ("docs", "docs/api"); the file's own is the last.
  std::vector<std::string> dirs_;
  std::vector<int> dirWatches_;  // per directory, its watch, or -1
  State state_ = State::ended;
  // awaitingName: the deepest directory watched, whose entry dirs_[awaited_ + 1] (or the file)
  // is awaited. The served directory is watched only while it is the one awaited.
  std::size_t awaited_ = 0;
  int fileWatch_ = -1;  // watching: the file's watch
  dev_t fileDev_ = 0;   // watching: the file's identity
  ino_t fileIno_ = 0;
  int staleWatch_ = -1;  // any state: a replaced file that lives on, until its end
};

}  // namespace quenzel::live
