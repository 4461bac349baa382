// Reads benchmark inputs whole, with the failure named the way the rest of the system names it.
#include "bench/bench_input.h"

#include <cstdlib>

#include "base/file.h"

namespace quenzel::bench {

std::string corpusDir() {
  const char* env = std::getenv("QUENZEL_BENCH_CORPUS");
  if (env != nullptr && *env != '\0') {
    return env;
  }
  return std::string(QUENZEL_SOURCE_DIR) + "/../shared/bench-corpus";
}

Result<std::string> readInput(const std::string& path) {
  return readWholeFile(path);
}

}  // namespace quenzel::bench
