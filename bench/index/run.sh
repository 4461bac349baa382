#!/usr/bin/env bash
# The index page in headless Chromium, this build beside a baseline build, in a private network
# namespace (port 8080 is fixed). The baseline is built once from the revision BASE_REV (default:
# where this branch left main), from `git archive`, into build/baseline-REV/.
# Usage: bench/index/run.sh [browser.js options: --runs N --rounds N]
#   env: BASE_REV, JOBS (6), QUENZEL_BASELINE_BIN (a baseline binary to use instead)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
cd "$repo"
bin=${QUENZEL_BASELINE_BIN:-}
if [ -z "$bin" ]; then
  rev=$(git rev-parse --short "${BASE_REV:-$(git merge-base HEAD main)}")
  out=$repo/build/baseline-$rev
  bin=$out/build/quenzel
  if [ ! -x "$bin" ]; then
    rm -rf "$out/src" && mkdir -p "$out/src"
    git archive "$rev" | tar -x -C "$out/src"
    cmake -S "$out/src" -B "$out/build" -DCMAKE_BUILD_TYPE=Release -DQUENZEL_TESTS=OFF >/dev/null
    cmake --build "$out/build" -j"${JOBS:-6}" --target quenzel >/dev/null
  fi
  echo "baseline: $rev ($bin)"
fi
[ -x build/release/quenzel ] || { echo "build/release/quenzel missing: cmake --build --preset release" >&2; exit 1; }
exec "$repo/bench/server/netns.sh" node "$here/browser.js" --baseline "$bin" "$@"
