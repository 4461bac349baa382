// Following one document name across saves: the file's own watch while the name leads to it;
// after the file was deleted or moved away, a watch on its directory until the name exists
// again; and after another file was moved over the name, the new file's watch, with the old
// file's kept until its own end when it lives on elsewhere (another link, an open descriptor),
// so that its removal is still logged. Internal to live/.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/result.h"
#include "watch/event.h"
#include "watch/watcher.h"

namespace quenzel::live {

class Follow {
 public:
  enum class State {
    watching,      // the name leads to the watched file
    awaitingName,  // the file went away; the directory is watched until the name exists again
    ended,         // nothing left to follow: the directory went away or cannot be watched
  };

  // What the forwarding task does with one event.
  struct Step {
    bool log = false;    // write its "event:" line
    bool push = false;   // push the file's rendering (a write, or the name leads to a file again)
    bool ended = false;  // close the connection
    Error error;         // when not empty, a failure to log after the event's line
  };

  Follow(watch::Watcher& watcher, std::string path);

  // Watches the file at the name: watching. The error holds the system's message alone.
  Result<void> start();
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
  // awaitingName, the name exists again: watching.
  Step nameBack(Step step);
  // awaitingName, the directory itself went away: ended.
  Step directoryGone(Step step);
  // The stale file removed or moved: its watch ends.
  Step staleGone(Step step);

  // Puts the file watch on the name; false when the name leads nowhere.
  bool attach();
  // Watches the directory and looks for the name at once.
  Step awaitName(Step step);
  // True when the name now leads to a file other than the watched one.
  bool isReplaced() const;

  watch::Watcher& watcher_;
  std::string path_;  // the document name, as the request gave it
  std::string name_;  // its clean form
  std::string dir_;   // the directory that holds it
  State state_ = State::ended;
  int fileWatch_ = -1;  // watching: the file's watch
  dev_t fileDev_ = 0;   // watching: the file's identity
  ino_t fileIno_ = 0;
  int dirWatch_ = -1;    // awaitingName: the directory's watch
  int staleWatch_ = -1;  // any state: a replaced file that lives on, until its end
};

}  // namespace quenzel::live
