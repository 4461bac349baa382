#!/usr/bin/env bash
# Measures the Markdown converter beside md4c and cmark-gfm in one run, and prints every figure
# bench/README.md reports:
#   1. in process (Google Benchmark, median of 9 interleaved repetitions, and the spread of the
#      per-round ratios) on large.md and the docs, then paired samples against md4c, the figure
#      the bars are read on;
#   2. growth runs of adversarial shapes (time fitted against input size);
#   3. whole processes side by side with hyperfine, on large.md and the docs, and their start-up;
#   4. peak RSS of each on large.md, and its ratio to the input size;
#   5. the pathological files at scale 1 and 4, each command timed with a time limit.
# Usage: bench/markdown.sh [--quick]   (--quick: fewer repetitions, for trying the script out)
# Environment: QUENZEL_BENCH_CORPUS (corpus folder, default ../shared/bench-corpus beside the
# repository), BENCH_CPU (the core everything is pinned to, default the least busy one; "none"
# to not pin), BENCH_TIMEOUT (seconds per pathological run, default 30), BENCH_OUT (results folder).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

quick=0
[ "${1:-}" = "--quick" ] && quick=1
corpus=${QUENZEL_BENCH_CORPUS:-$repo/../shared/bench-corpus}
# A worktree one folder deeper than the repository finds the corpus two levels up.
[ -d "$corpus" ] || [ -n "${QUENZEL_BENCH_CORPUS:-}" ] || corpus=$repo/../../shared/bench-corpus
shared_bench=$(cd "$corpus/.." && pwd)/bench
out=${BENCH_OUT:-$repo/build/release/bench-results}
timeout=${BENCH_TIMEOUT:-30}
cpu=${BENCH_CPU:-$(python3 "$repo/bench/report.py" idlecpu)}
pin=()
[ "$cpu" != none ] && pin=(taskset -c "$cpu")
export QUENZEL_BENCH_CORPUS=$corpus

for tool in hyperfine gcc python3 cmark-gfm /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done
[ -f "$corpus/large.md" ] || { echo "bench: no corpus at $corpus" >&2; exit 1; }

echo "== machine"
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "nproc: $(nproc); cpu: $(lscpu | sed -n 's/^Model name: *//p' | head -1); pinned to: $cpu"
echo "commit: $(git rev-parse --short HEAD)"

echo "== build (release preset)"
cmake --preset release >/dev/null
cmake --build --preset release -j6 --target quenzel-md markdown_bench markdown_growth_bench \
  >/dev/null
mkdir -p "$out"
bin=$repo/build/release
md4c=$out/md4c_driver
gcc -O2 -o "$md4c" "$shared_bench/md4c_driver.c" -lmd4c-html -lmd4c
ours=$bin/quenzel-md
cmark="cmark-gfm -e table -e strikethrough -e autolink --smart --unsafe"

reps=9 min_time=0.5
[ $quick = 1 ] && reps=2 min_time=0.1

echo "== in process: input in memory to finished string (median of $reps)"
"${pin[@]}" "$bin/bench/markdown_bench" --benchmark_repetitions=$reps \
  --benchmark_min_time=$min_time --benchmark_display_aggregates_only=true \
  --benchmark_enable_random_interleaving=true \
  --benchmark_out="$out/inprocess.json" --benchmark_out_format=json >/dev/null
python3 bench/report.py inprocess "$out/inprocess.json"

echo "== in process, paired: short batches of ours and md4c back to back, median of the ratios"
paired=41
[ $quick = 1 ] && paired=9
"${pin[@]}" "$bin/bench/markdown_bench" --paired=$paired >"$out/paired.txt"
python3 bench/report.py paired "$out/paired.txt"

echo "== growth runs of adversarial shapes (ours; BigO fitted to N = input bytes)"
"${pin[@]}" "$bin/bench/markdown_growth_bench" --benchmark_min_time=$min_time \
  --benchmark_out="$out/growth.json" --benchmark_out_format=json 2>/dev/null |
  grep -E '_BigO|_RMS|/1048576 |Amplification/2048 '

echo "== whole process (hyperfine; each command through sh, its start-up subtracted)"
# Three rounds per input, so slow drift of a shared machine falls on every command alike; the
# medians are taken over the runs of all rounds.
runs=()
[ $quick = 1 ] && runs=(--runs 5)
jsons=()
hf() {
  local j=$1
  shift
  "${pin[@]}" hyperfine --style none --warmup 3 "${runs[@]}" --export-json "$j" "$@" \
    >/dev/null 2>"$out/hf.log" || { cat "$out/hf.log" >&2; exit 1; }
  jsons+=("$j")
}
for round in 1 2 3; do
  for doc in large.md docs/doc-5k.md docs/doc-50k.md docs/doc-250k.md docs/doc-500k.md; do
    f=$corpus/$doc
    hf "$out/hyperfine-$(basename "$doc" .md).r$round.json" \
      -n ours "$ours $f" -n md4c "$md4c < $f" -n cmark-gfm "$cmark $f"
  done
  hf "$out/hyperfine-startup.r$round.json" \
    -n ours "$ours /dev/null" -n md4c "$md4c 0 < /dev/null" -n cmark-gfm "$cmark /dev/null"
done
python3 bench/report.py hyperfine "${jsons[@]}"
echo "(startup: empty input for ours and cmark-gfm, REPEAT=0 for the md4c driver)"

echo "== peak RSS on large.md ($(stat -c %s "$corpus/large.md") bytes; best of 3)"
peak() {
  local best=
  for _ in 1 2 3; do
    local kb
    kb=$( { /usr/bin/time -f %M "$@" >/dev/null; } 2>&1 | tail -1)
    if [ -z "$best" ] || [ "$kb" -lt "$best" ]; then best=$kb; fi
  done
  echo "$best"
}
in_bytes=$(stat -c %s "$corpus/large.md")
for name in ours md4c cmark-gfm; do
  case $name in
    ours) kb=$(peak "$ours" "$corpus/large.md") ;;
    md4c) kb=$(peak sh -c "exec $md4c < $corpus/large.md") ;;
    cmark-gfm) kb=$(peak $cmark "$corpus/large.md") ;;
  esac
  python3 bench/report.py peak "$name" "$kb" "$in_bytes"
done

echo "== pathological files, scale 1 and 4 (median wall time; limit ${timeout} s per run)"
patho=$out/pathological
rm -rf "$patho"
python3 "$shared_bench/make_pathological.py" "$patho/s1" >/dev/null
python3 "$shared_bench/make_pathological.py" "$patho/s4" --scale 4 >/dev/null
"${pin[@]}" python3 bench/report.py pathological "$patho/s1" "$patho/s4" "$timeout" \
  "ours=$ours {}" "md4c=$md4c" "cmark-gfm=$cmark {}"
rm -rf "$patho"
