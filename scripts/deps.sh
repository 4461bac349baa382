#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running quenzel need, skipping the
# ones already present. Pass "runtime" to install only what building and running needs, "package"
# for that and what building the Debian package needs, "bench" to add the peers and tools the
# benchmarks under bench/ compare against.
set -euo pipefail

build=(g++ cmake make libboost1.81-dev libssl-dev)
# scripts/package.sh needs dpkg-dev (dpkg-buildflags, dpkg-shlibdeps) and file (CPack's ELF test).
package=(dpkg-dev file)
tests=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev clang-format clang-tidy chromium
  lintian curl iproute2)

bench=(libmd4c-dev libmd4c-html0-dev cmark-gfm libcmark-gfm-dev libcmark-gfm-extensions-dev
  hyperfine wrk nginx-light linux-perf)

wanted=("${build[@]}")
[ "${1:-all}" = bench ] && wanted+=("${bench[@]}")
[ "${1:-all}" != runtime ] && wanted+=("${package[@]}")
if [ "${1:-all}" != runtime ] && [ "${1:-all}" != package ]; then
  wanted+=("${tests[@]}")
  command -v node >/dev/null 2>&1 || wanted+=(nodejs npm)
fi

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
