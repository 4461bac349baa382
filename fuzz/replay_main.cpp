// Replays fuzz inputs without libFuzzer: every file named on the command line, and every regular
// file inside each folder named (not recursing), is read whole and fed to the fuzz entry once.
// A file or folder that cannot be read fails the run, and so does a run that found no inputs, so
// a moved corpus cannot pass by replaying nothing.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/result.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using quenzel::Error;
using quenzel::Result;

// The regular files directly inside dir, in name order so runs are repeatable.
Result<std::vector<std::string>> listFolder(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    return Error::sys("open", dir, errno);
  }
  std::vector<std::string> files;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    std::string path = dir + "/" + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      int err = errno;
      ::closedir(d);
      return Error::sys("stat", path, err);
    }
    if (S_ISREG(st.st_mode)) {
      files.push_back(std::move(path));
    }
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) {
    return Error::sys("read", dir, err);
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
    return 2;
  }
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    struct stat st {};
    if (::stat(arg.c_str(), &st) != 0) {
      std::fprintf(stderr, "%s\n", Error::sys("stat", arg, errno).text().c_str());
      return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
      inputs.push_back(std::move(arg));
      continue;
    }
    auto files = listFolder(arg);
    if (!files) {
      std::fprintf(stderr, "%s\n", files.error().text().c_str());
      return 1;
    }
    inputs.insert(inputs.end(), files->begin(), files->end());
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs found\n");
    return 1;
  }
  for (const std::string& path : inputs) {
    auto text = quenzel::readWholeFile(path);
    if (!text) {
      std::fprintf(stderr, "%s\n", text.error().text().c_str());
      return 1;
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
