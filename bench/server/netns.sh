#!/usr/bin/env bash
# Runs one benchmark command in a private network namespace that has only its own loopback,
# so that the fixed port 8080 cannot clash with another server on a shared machine, and no
# traffic can leave the machine. The npm packages the live benchmarks need are installed
# first (outside, where the registry is reachable) and handed in through QZ_NPM_DIR.
# Usage: bench/server/netns.sh COMMAND [ARGS...]   e.g. bench/server/netns.sh node bench/live/push.js
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
npm_dir=""
if [[ " $* " == *" node "* || "$*" == *bench/live/* ]] && [ -z "${QZ_NPM_DIR:-}" ]; then
  npm_dir=$(mktemp -d /tmp/qz-npm-XXXXXX)
  npm install --prefix "$npm_dir" --no-audit --no-fund --no-save --silent ws playwright-core >/dev/null
  export QZ_NPM_DIR=$npm_dir
fi
status=0
# QZ_PRIVATE_NETNS tells the benchmarks that settings of the namespace are theirs to change.
QZ_PRIVATE_NETNS=1 unshare --net -- bash -c 'ip link set lo up && exec "$@"' bash "$@" || status=$?
[ -n "$npm_dir" ] && rm -rf "$npm_dir"
exit $status
