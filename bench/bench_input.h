// Benchmark inputs: where the shared corpus lives and how its files are read into memory.
// The corpus is real Markdown kept beside the repository, not in it; QUENZEL_BENCH_CORPUS
// points elsewhere when the checkout is laid out differently.
#pragma once

#include <string>

#include "base/result.h"

namespace quenzel::bench {

// The corpus folder: $QUENZEL_BENCH_CORPUS when set and not empty, else ../shared/bench-corpus
// beside the source tree.
std::string corpusDir();

// Reads the whole file into memory; fails with "open X: ..." or "read X: ...".
Result<std::string> readInput(const std::string& path);

}  // namespace quenzel::bench
