// Temporary directories for tests: each a fresh one of its own under the system's temporary
// directory ($TMPDIR, else /tmp), removed with everything in it when the test is done, and a
// fixture that runs a test inside one as its working directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

namespace quenzel::support {

namespace fs = std::filesystem;

class TempDir {
 public:
  // Makes the directory; a failure is a test failure, and path() is then empty.
  TempDir();
  // Removes the tree, after giving back the permissions a test took away so that it can go.
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }

  // Writes bytes to rel (relative to path()), creating the directories on the way.
  void write(const fs::path& rel, std::string_view bytes) const;

 private:
  fs::path path_;
};

// Runs each test inside a fresh temporary directory, its working directory for the test's
// whole run; the working directory before it comes back afterwards.
class InTempDir : public ::testing::Test {
 protected:
  InTempDir();
  ~InTempDir() override;

  const fs::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  fs::path previous_;
};

}  // namespace quenzel::support
