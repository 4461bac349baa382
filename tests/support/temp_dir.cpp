/*
 * Makes a uniquely named directory, writes files below it and removes the tree at the end; the
 * fixture also moves the working directory into it and back.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <string>

namespace quenzel::support {

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so name then holds the real path.
  std::string name = (fs::temp_directory_path() / "quenzel-test-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary directory from " << name;
    return;
  }
  path_ = name;
}

TempDir::~TempDir() {
  if (path_.empty()) {
    return;
  }
  // Each directory gets its permissions back as it is reached, before the walk goes into it.
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  std::error_code walk;
  for (auto it = fs::recursive_directory_iterator(path_, walk);
       !walk && it != fs::recursive_directory_iterator(); it.increment(walk)) {
    // Changing permissions follows links, which could alter a file outside the tree.
    if (!it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path_, ignored);
}

void TempDir::write(const fs::path& rel, std::string_view bytes) const {
  const fs::path p = path_ / rel;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good()) << "cannot write " << p;
}

InTempDir::InTempDir() : previous_(fs::current_path()) {
  if (!dir_.path().empty()) {
    fs::current_path(dir_.path());
  }
}

// This runs before dir_ is destroyed, so the process has left the directory when it is removed.
InTempDir::~InTempDir() {
  fs::current_path(previous_);
}

}  // namespace quenzel::support
