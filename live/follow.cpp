// The follow states and their transitions. Each transition starts from the state its name says
// and ends in one of the states its comment in follow.h gives; the watches of other states are
// never touched outside a transition.
#include "live/follow.h"

#include <sys/stat.h>

#include <utility>

namespace quenzel::live {
namespace {

std::string parentOf(const std::string& clean) {
  const std::size_t slash = clean.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : clean.substr(0, slash);
}

bool isGone(const watch::Event& e) {
  return e.has(watch::EventKind::remove) || e.has(watch::EventKind::rename);
}

}  // namespace

Follow::Follow(watch::Watcher& watcher, std::string path)
    : watcher_(watcher),
      path_(std::move(path)),
      name_(watch::cleanPath(path_)),
      dir_(parentOf(name_)) {}

Result<void> Follow::start() {
  Result<int> id = watcher_.add(path_);
  if (!id) {
    return id.error();
  }
  fileWatch_ = *id;
  struct stat st;
  if (::stat(path_.c_str(), &st) == 0) {
    fileDev_ = st.st_dev;
    fileIno_ = st.st_ino;
  }
  state_ = State::watching;
  return {};
}

Follow::Step Follow::onEvent(const watch::Event& e) {
  Step step;
  if (e.watch == staleWatch_ && e.watch != fileWatch_) {
    // Only the end of the replaced file is logged; its other changes are not the name's.
    return isGone(e) ? staleGone(step) : step;
  }
  if (state_ == State::watching && e.watch == fileWatch_) {
    step.log = true;
    step.push = e.has(watch::EventKind::write);
    if (isGone(e)) {
      return fileGone(step);
    }
    // A file renamed over the name shows on the watched file only as its link count dropping,
    // a change of attributes; the name then leads to another file.
    if (e.has(watch::EventKind::chmod) && isReplaced()) {
      return fileReplaced(step);
    }
    return step;
  }
  if (state_ == State::awaitingName && e.watch == dirWatch_) {
    if (e.name != name_) {
      // Other entries of the directory are not reported; the directory's own end is.
      return e.name == dir_ && isGone(e) ? directoryGone(step) : step;
    }
    step.log = true;
    step.push = e.has(watch::EventKind::write);
    return e.has(watch::EventKind::create) ? nameBack(step) : step;
  }
  return step;  // a watch this state no longer follows
}

Follow::Step Follow::fileGone(Step step) {
  // A moved file's watch would follow the file, so end it.
  watcher_.remove(fileWatch_);
  fileWatch_ = -1;
  return awaitName(std::move(step));
}

Follow::Step Follow::fileReplaced(Step step) {
  watcher_.remove(staleWatch_);
  staleWatch_ = std::exchange(fileWatch_, -1);
  if (attach()) {
    step.push = true;
    return step;
  }
  return awaitName(std::move(step));
}

Follow::Step Follow::nameBack(Step step) {
  if (attach()) {
    watcher_.remove(dirWatch_);
    dirWatch_ = -1;
    step.push = true;
  }
  return step;
}

Follow::Step Follow::directoryGone(Step step) {
  // The name cannot come back, so the connection ends rather than stay open with nothing to
  // follow.
  step.log = true;
  step.ended = true;
  watcher_.remove(dirWatch_);
  dirWatch_ = -1;
  state_ = State::ended;
  return step;
}

Follow::Step Follow::staleGone(Step step) {
  step.log = true;
  watcher_.remove(staleWatch_);
  staleWatch_ = -1;
  return step;
}

Follow::Step Follow::awaitName(Step step) {
  state_ = State::awaitingName;
  if (dirWatch_ < 0) {
    Result<int> dirId = watcher_.add(dir_);
    if (!dirId) {
      step.error = dirId.error();
      step.ended = true;
      state_ = State::ended;
      return step;
    }
    dirWatch_ = *dirId;
  }
  // The name may lead to a file already (a save that renamed a new file over it).
  return nameBack(step);
}

bool Follow::attach() {
  Result<int> id = watcher_.add(path_);
  if (!id) {
    return false;
  }
  fileWatch_ = *id;
  if (staleWatch_ == *id) {
    staleWatch_ = -1;  // the kernel gives one watch per file: the old file is back
  }
  struct stat st;
  if (::stat(path_.c_str(), &st) == 0) {
    fileDev_ = st.st_dev;
    fileIno_ = st.st_ino;
  }
  state_ = State::watching;
  return true;
}

bool Follow::isReplaced() const {
  struct stat st;
  return ::stat(path_.c_str(), &st) == 0 && (st.st_dev != fileDev_ || st.st_ino != fileIno_);
}

}  // namespace quenzel::live
