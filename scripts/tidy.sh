#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy, warnings as errors) on the C++ sources this branch
# changed since it left the base branch (QUENZEL_TIDY_BASE, default main, else origin/main), or
# on the files given as arguments. Uses the compile commands of a configured build tree
# (QUENZEL_TIDY_BUILD, default build/asan). On the base branch itself, or with no base to compare
# with, it checks every source the build compiles.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
build=${QUENZEL_TIDY_BUILD:-build/asan}
[ -f "$build/compile_commands.json" ] || { echo "tidy: no $build/compile_commands.json" >&2; exit 2; }

if [ $# -gt 0 ]; then
  files=("$@")
else
  base=""
  for b in "${QUENZEL_TIDY_BASE:-}" main origin/main; do
    if [ -n "$b" ] && base=$(git merge-base HEAD "$b" 2>/dev/null); then
      break
    fi
    base=""
  done
  if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then
    # On the base itself (a fresh clone of it, as CI has): nothing changed, so check everything.
    mapfile -t changed < <(git ls-files -- '*.cpp')
  else
    # Changed sources, and the source beside each changed header.
    mapfile -t changed < <(git diff --name-only --diff-filter=AMR "$base" -- '*.cpp' '*.h')
  fi
  files=()
  for f in "${changed[@]}"; do
    case "$f" in
      *.cpp) [ -f "$f" ] && files+=("$f") ;;
      *.h) [ -f "${f%.h}.cpp" ] && files+=("${f%.h}.cpp") ;;
    esac
  done
  # Only files the build compiles (not fuzz targets built by another compiler, say).
  mapfile -t files < <(printf '%s\n' "${files[@]}" | sort -u |
    while read -r f; do grep -q "\"file\": \"$repo/$f\"" "$build/compile_commands.json" && echo "$f"; done)
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "tidy: no changed C++ sources"
  exit 0
fi
echo "tidy: ${#files[@]} files"
# g++-only warning options in the compile commands are unknown to clang: not a finding. The
# counts of warnings suppressed in library headers are left out of the output.
out=$(mktemp)
status=0
printf '%s\n' "${files[@]}" |
  xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option \
    >"$out" 2>&1 || status=$?
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$out" || true
rm -f "$out"
[ $status -eq 0 ] && echo "tidy: clean"
exit $status
