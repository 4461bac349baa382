#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy, warnings as errors) on the C++ sources this branch
# changed since it left the base branch (QUENZEL_TIDY_BASE, default main, else origin/main), or
# on the files given as arguments. A changed header is checked through a source that includes
# it, directly or through other headers, as the build tree's dependency files record: the
# source beside it when that one does, else the first; the header filter of .clang-tidy reports
# what is found in the header itself, which one source shows as well as all of them. Uses the compile commands of a configured build tree
# (QUENZEL_TIDY_BUILD, default build/asan) and JOBS parallel runs (default: every CPU).
# On the base branch itself, or with no base to compare with, it checks every source the build
# compiles.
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
    # Changed sources and headers.
    mapfile -t changed < <(git diff --name-only --diff-filter=AMR "$base" -- '*.cpp' '*.h')
  fi
  files=()
  headers=()
  for f in "${changed[@]}"; do
    case "$f" in
      *.cpp) [ -f "$f" ] && files+=("$f") ;;
      *.h) [ -f "$f" ] && headers+=("$f") ;;
    esac
  done
  for h in "${headers[@]}"; do
    # Each dependency file names its object, then its source, then every header it read.
    mapfile -t users < <(find "$build" -name '*.o.d' -exec grep -l -F "$repo/$h" {} + |
      xargs -r awk 'FNR == 1 { want = 1 }
        want { for (i = 1; i <= NF; ++i) if ($i !~ /:$/ && $i != "\\") { print $i; want = 0; nextfile } }' |
      sed "s|^$repo/||" | sort -u)
    if [ ${#users[@]} -eq 0 ]; then
      # A tree not built yet has no dependency files: the source beside the header, if any.
      [ -f "${h%.h}.cpp" ] && users=("${h%.h}.cpp")
    elif printf '%s\n' "${users[@]}" | grep -qx -F "${h%.h}.cpp"; then
      users=("${h%.h}.cpp")
    fi
    if [ ${#users[@]} -eq 0 ]; then
      echo "tidy: no compiled source includes $h" >&2
    else
      files+=("${users[0]}")
    fi
  done
  # Only files the build compiles (not fuzz targets built by another compiler, say).
  mapfile -t files < <(printf '%s\n' "${files[@]}" | sort -u |
    while read -r f; do grep -q "\"file\": \"$repo/$f\"" "$build/compile_commands.json" && echo "$f"; done)
fi
# The header filter must see every folder of ours: a bad name planted in a header of each (and
# in a header at the root), in a tree of the same shape elsewhere, is reported once for each.
planted=$(mktemp -d)
trap 'rm -rf "$planted"' EXIT
folders=(base http static websocket watch markdown templates live tools tests/support)
for d in "${folders[@]}"; do
  mkdir -p "$planted/$d"
  echo "inline int Bad_${d//\//_}() { return 0; }" >"$planted/$d/planted.h"
  echo "#include \"$d/planted.h\"" >>"$planted/main.cpp"
done
echo "inline int Bad_root() { return 0; }" >"$planted/utils.h"
echo '#include "utils.h"' >>"$planted/main.cpp"
seen=$(clang-tidy --config-file=.clang-tidy --quiet "$planted/main.cpp" -- -std=c++20 -I"$planted" 2>&1 |
  grep -c "invalid case style for function 'Bad_" || true)
if [ "$seen" -ne $((${#folders[@]} + 1)) ]; then
  echo "tidy: .clang-tidy's header filter saw $seen of $((${#folders[@]} + 1)) planted headers" >&2
  exit 2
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
  xargs -P "${JOBS:-$(nproc)}" -n 1 clang-tidy -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option \
    >"$out" 2>&1 || status=$?
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$out" || true
rm -f "$out"
[ $status -eq 0 ] && echo "tidy: clean"
exit $status
