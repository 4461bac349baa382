#!/usr/bin/env bash
# Installs what is missing, builds the release binaries, and starts quenzel in the directory this
# script was called from.
set -euo pipefail
here=$(pwd)
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$repo/scripts/deps.sh" runtime
cmake -S "$repo" -B "$repo/build/serve" -DCMAKE_BUILD_TYPE=Release -DQUENZEL_TESTS=OFF >/dev/null
cmake --build "$repo/build/serve" -j"$(nproc)" --target quenzel quenzel-md >/dev/null
cd "$here"
exec "$repo/build/serve/quenzel"
