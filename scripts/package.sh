#!/usr/bin/env bash
# Installs what is missing, builds the Debian package quenzel_<version>-<release>_<arch>.deb
# into build/package/ with CPack's DEB generator, and prints its path. The programs are compiled
# with the flags Debian builds its own packages with (dpkg-buildflags, all hardening on) and
# stripped by packaging/strip.cmake. What the compilers and tools report goes to standard error
# (CMake's and CPack's progress not at all), so standard output is the package path alone.
# SOURCE_DATE_EPOCH, when not set already, is the date of the newest packaging/changelog entry,
# so the same tree gives the same package.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
build=build/package
scripts/deps.sh package >&2

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l packaging/changelog -STimestamp)
fi
export SOURCE_DATE_EPOCH
export DEB_BUILD_MAINT_OPTIONS=hardening=+all

cppflags=$(dpkg-buildflags --get CPPFLAGS)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUENZEL_TESTS=OFF -DQUENZEL_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
scripts/build.sh "$build" -j"${JOBS:-$(nproc)}" --target quenzel quenzel-md quenzel_compressed_docs >&2
rm -f "$build"/quenzel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/quenzel_*.deb
