// The follow states and their transitions. Each transition starts from the state its name says
// and ends in one of the states its comment in follow.h gives; the watches of other states are
// never touched outside a transition.
#include "live/follow.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace quenzel::live {
namespace {

constexpr unsigned kGone = static_cast<unsigned>(watch::EventKind::remove) |
                           static_cast<unsigned>(watch::EventKind::rename);

bool isGone(const watch::Event& e) {
  return (e.kinds & kGone) != 0;
}

// The directories of a clean name from the top: "." (or "/" for a rooted name), then every
// prefix that ends before a "/".
std::vector<std::string> directoriesOf(const std::string& clean) {
  std::vector<std::string> dirs{clean[0] == '/' ? "/" : "."};
  for (std::size_t slash = clean.find('/', 1); slash != std::string::npos;
       slash = clean.find('/', slash + 1)) {
    dirs.push_back(clean.substr(0, slash));
  }
  return dirs;
}

// A watch that failed because nothing (or no directory) is at the name.
bool isMissing(const Error& e) {
  return e.code() == ENOENT || e.code() == ENOTDIR;
}

}  // namespace

Follow::Follow(watch::Watcher& watcher, std::string path)
    : watcher_(watcher),
      path_(std::move(path)),
      name_(watch::cleanFileName(path_)),
      dirs_(directoriesOf(name_)),
      dirWatches_(dirs_.size(), -1) {}

std::optional<Error> Follow::start() {
  if (std::optional<Error> failed = attach()) {
    return failed;
  }
  for (std::size_t level = 1; level < dirs_.size(); ++level) {
    (void)holdDirectory(level);
  }
  state_ = State::watching;
  return std::nullopt;
}

Follow::Step Follow::onEvent(const watch::Event& e) {
  Step step;
  if (e.watch == staleWatch_ && e.watch != fileWatch_) {
    // Only the end of the replaced file is logged; its other changes are not the name's.
    return isGone(e) ? staleGone(std::move(step)) : step;
  }
  if (state_ == State::watching && e.watch == fileWatch_) {
    step.line = Step::Line::event;
    step.push = e.has(watch::EventKind::write);
    if (isGone(e)) {
      return fileGone(std::move(step));
    }
    // A file renamed over the name shows on the watched file only as its link count dropping,
    // a change of attributes; the name then leads to another file.
    if (e.has(watch::EventKind::chmod) && isReplaced()) {
      return fileReplaced(std::move(step));
    }
    return step;
  }
  const std::optional<std::size_t> level = levelOf(e.watch);
  if (!level) {
    return step;  // a watch this state no longer follows
  }
  if (e.name == dirs_[*level]) {
    // The directory's own event.
    if (!isGone(e)) {
      return step;
    }
    return *level == 0 ? servedDirectoryGone(std::move(step))
                       : directoryGone(*level, e, std::move(step));
  }
  if (state_ != State::awaitingName || *level != awaited_) {
    return step;  // other entries of the directories on the way are not the name's
  }
  const bool fileEntry = awaited_ + 1 == dirs_.size();
  if (e.name != (fileEntry ? name_ : dirs_[awaited_ + 1])) {
    return step;  // other entries of the awaited directory are not reported
  }
  const bool created = e.has(watch::EventKind::create);
  if (fileEntry && isGone(e) && !created && !e.has(watch::EventKind::write)) {
    // The name leads nowhere already; this is the news the file's own watch brought (the
    // directory's notice of the removal comes after the file's).
    return step;
  }
  if (fileEntry) {
    step.line = Step::Line::event;
    step.push = e.has(watch::EventKind::write);
  }
  return created ? entryBack(std::move(step)) : step;
}

Follow::Step Follow::fileGone(Step step) {
  // A moved file's watch would follow the file, so end it.
  watcher_.remove(fileWatch_);
  fileWatch_ = -1;
  return awaitFrom(dirs_.size() - 1, std::move(step));
}

Follow::Step Follow::fileReplaced(Step step) {
  watcher_.remove(staleWatch_);
  staleWatch_ = std::exchange(fileWatch_, -1);
  if (attachIfThere()) {
    step.push = true;
    return step;
  }
  return awaitFrom(dirs_.size() - 1, std::move(step));
}

Follow::Step Follow::directoryGone(std::size_t level, const watch::Event& e, Step step) {
  // The file moved away with the directory, or the directory went after it: either way the name
  // leads nowhere now.
  const bool wasWatching = state_ == State::watching;
  if (wasWatching) {
    watcher_.remove(fileWatch_);
    fileWatch_ = -1;
    step.line = Step::Line::name;
    step.kinds = e.kinds & kGone;
  }
  releaseDirectories(level);
  step = awaitFrom(level - 1, std::move(step));
  if (!wasWatching && state_ == State::watching) {
    step.line = Step::Line::name;
    step.kinds = static_cast<unsigned>(watch::EventKind::create);
  }
  return step;
}

Follow::Step Follow::entryBack(Step step) {
  const bool fileEntry = awaited_ + 1 == dirs_.size();
  step = awaitFrom(fileEntry ? awaited_ : awaited_ + 1, std::move(step));
  if (!fileEntry && state_ == State::watching) {
    // A directory came back with the file in it.
    step.line = Step::Line::name;
    step.kinds = static_cast<unsigned>(watch::EventKind::create);
  }
  return step;
}

Follow::Step Follow::servedDirectoryGone(Step step) {
  // The name cannot come back, so the connection ends rather than stay open with nothing to
  // follow.
  step.line = Step::Line::event;
  step.ended = true;
  releaseDirectories(0);
  state_ = State::ended;
  return step;
}

Follow::Step Follow::staleGone(Step step) {
  step.line = Step::Line::event;
  watcher_.remove(staleWatch_);
  staleWatch_ = -1;
  return step;
}

std::optional<Error> Follow::attach() {
  Result<int> id = watcher_.add(path_);
  if (!id) {
    return id.error();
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
  return std::nullopt;
}

bool Follow::attachIfThere() {
  return !attach().has_value();
}

Follow::Step Follow::awaitFrom(std::size_t level, Step step) {
  state_ = State::awaitingName;
  // Up past the directories that are gone; the served directory is always there until it goes
  // itself.
  for (;;) {
    std::optional<Error> failed = holdDirectory(level);
    if (!failed) {
      break;
    }
    if (level == 0 || !isMissing(*failed)) {
      step.error = std::move(failed);
      step.ended = true;
      releaseDirectories(0);
      state_ = State::ended;
      return step;
    }
    --level;
  }
  // Down as far as the name's directories exist again; each is watched before the next is
  // looked for, so none that comes back meanwhile goes unnoticed.
  while (level + 1 < dirs_.size() && !holdDirectory(level + 1).has_value()) {
    ++level;
  }
  awaited_ = level;
  if (level + 1 == dirs_.size() && attachIfThere()) {
    state_ = State::watching;
    step.push = true;
  }
  if (state_ == State::watching || awaited_ > 0) {
    releaseDirectory(0);
  }
  return step;
}

std::optional<Error> Follow::holdDirectory(std::size_t level) {
  if (dirWatches_[level] >= 0) {
    return std::nullopt;
  }
  Result<int> id = watcher_.add(dirs_[level]);
  if (!id) {
    return id.error();
  }
  dirWatches_[level] = *id;
  return std::nullopt;
}

void Follow::releaseDirectory(std::size_t level) {
  if (dirWatches_[level] >= 0) {
    watcher_.remove(std::exchange(dirWatches_[level], -1));
  }
}

void Follow::releaseDirectories(std::size_t from) {
  for (std::size_t level = from; level < dirWatches_.size(); ++level) {
    releaseDirectory(level);
  }
}

std::optional<std::size_t> Follow::levelOf(int wd) const {
  for (std::size_t level = 0; level < dirWatches_.size(); ++level) {
    if (dirWatches_[level] == wd) {
      return level;
    }
  }
  return std::nullopt;
}

bool Follow::isReplaced() const {
  struct stat st;
  return ::stat(path_.c_str(), &st) == 0 && (st.st_dev != fileDev_ || st.st_ino != fileIno_);
}

}  // namespace quenzel::live
