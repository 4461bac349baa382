#!/usr/bin/env bash
# cmake --build with the given arguments, its progress lines left out: what the compilers and the
# build's own tools say stays, and the exit status is the build's.
set -euo pipefail
cmake --build "$@" |
  { grep -v -E '^\[ *[0-9]+%\] (Building|Linking|Built target|Generating|Embedding)|^Consolidate compiler generated dependencies' || true; }
