#!/usr/bin/env bash
# Builds the Debian package, runs lintian on it (no error allowed), installs it with dpkg -i
# (and apt-get -f install for missing dependencies), checks the installed programs with
# packaging/installed_check.sh and the release tree's black-box tests inside a private network
# namespace, and removes the package.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

deb=$(scripts/package.sh | tail -n 1)
echo "package: $deb"
lintian --fail-on error "$deb"
# dpkg-shlibdeps filled in the run-time libraries; the C library is needed by any program.
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libc6 (>= ' <<<"$depends" || { echo "no computed Depends: '$depends'" >&2; exit 1; }

# dpkg waits for no lock of its own; another package manager at work makes it fail with a lock
# message, and it is tried again then.
dpkgRetry() {
  local out
  for _ in $(seq 60); do
    if out=$("${sudo[@]}" dpkg "$@" 2>&1); then
      printf '%s\n' "$out"
      return 0
    fi
    printf '%s\n' "$out"
    grep -qi 'lock' <<<"$out" || return 1
    sleep 10
  done
  return 1
}

version=$(dpkg-deb -f "$deb" Version)
removePackage() { dpkgRetry -r quenzel >/dev/null || true; }
trap removePackage EXIT
dpkgRetry -i "$deb" ||
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 -f install -y -qq
status=$(dpkg-query -W -f='${Status} ${Version}' quenzel)
[ "$status" = "install ok installed $version" ] || { echo "quenzel not installed: $status" >&2; exit 1; }

netns=(unshare -n)
[ "$(id -u)" -eq 0 ] || netns=(unshare -r -n)
"${netns[@]}" packaging/installed_check.sh "${version%-*}"
# The black-box tests of the release tree, when it is built, run against the installed program.
e2e=build/release/tests/e2e/e2e_test
if [ -x "$e2e" ]; then
  # shellcheck disable=SC2016 # $1 expands in the inner shell
  QUENZEL_BIN=/usr/bin/quenzel "${netns[@]}" sh -c 'ip link set lo up && "$1" --gtest_brief=1' sh \
    "$repo/$e2e"
fi

trap - EXIT
dpkgRetry -r quenzel
! dpkg-query -W -f='${Status}\n' quenzel 2>/dev/null | grep -q 'ok installed' ||
  { echo "quenzel is still installed" >&2; exit 1; }
[ ! -e /usr/bin/quenzel ] || { echo "/usr/bin/quenzel is left behind" >&2; exit 1; }
