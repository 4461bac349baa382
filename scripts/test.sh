#!/usr/bin/env bash
# Installs what is missing, then checks formatting, lints and unit-tests the page scripts, builds
# and runs every test under AddressSanitizer and UndefinedBehaviorSanitizer, runs clang-tidy on
# the changed sources, builds the release tree, runs a short fuzzing pass over the Markdown
# converter, runs the browser test against the real server, and builds, checks, installs, runs
# and removes the Debian package. Builds leave their progress lines out, and a test run shows
# its summary, or on a failure every line but the passing tests'. JOBS sets how many compilers
# and tests run at once (default: every CPU).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
export JOBS=${JOBS:-$(nproc)}
jobs=$JOBS

# The tests of a preset, their whole output kept in build/<preset>/ctest.log.
runTests() {
  local log="build/$1/ctest.log"
  if ctest --preset "$1" -j"$jobs" >"$log" 2>&1; then
    sed -n '/tests passed/,$p' "$log"
  else
    grep -v -E '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$' "$log"
    return 1
  fi
}

scripts/deps.sh

echo "== format"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "== page scripts: ESLint and their unit tables"
npm ci --no-audit --no-fund --silent
npm run --silent lint
npm test --silent

echo "== asan + ubsan build and tests"
cmake --preset asan >/dev/null
scripts/build.sh --preset asan -j"$jobs"
runTests asan

echo "== clang-tidy on the sources changed since the base branch"
scripts/tidy.sh

echo "== release build and tests"
cmake --preset release >/dev/null
scripts/build.sh --preset release -j"$jobs"
runTests release

echo "== fuzz smoke run"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs" --target markdown_fuzz
mkdir -p build/fuzz/corpus
# libFuzzer's progress lines go to a log; the summary is printed, or the log's end on a failure.
fuzz_log=build/fuzz/smoke.log
if ! build/fuzz/fuzz/markdown_fuzz -max_total_time=60 -rss_limit_mb=2048 -max_len=65536 \
  -timeout=10 -print_final_stats=1 -dict=fuzz/markdown.dict build/fuzz/corpus fuzz/corpus \
  >"$fuzz_log" 2>&1; then
  tail -n 60 "$fuzz_log"
  echo "fuzz smoke run failed; the whole log is $fuzz_log" >&2
  exit 1
fi
grep -E '^(INFO: seed corpus|#[0-9]+[[:space:]]+DONE|Done |stat::)' "$fuzz_log"

echo "== browser test"
(cd tests/browser && npm ci --no-audit --no-fund --silent && \
  QUENZEL_BIN="$repo/build/release/quenzel" node --test --test-concurrency=1 --test-reporter=tap)

echo "== Debian package"
scripts/package_check.sh
