#!/usr/bin/env bash
# Runs every live-update benchmark in turn (save to push, server CPU per in-place save, fan-out to
# 200 and to 1,000 clients, connection churn, save to DOM in headless Chromium), each bounded in
# time; QUICK=1 runs fewer saves.
# Usage: bench/live/run.sh   (or bench/server/netns.sh bench/live/run.sh on a shared machine)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quick=${QUICK:-0}
status=0
run() { echo "=== $*"; node "$here/$1" "${@:2}" || status=1; echo; }
if [ "$quick" = 1 ]; then
  run push.js --saves 15; run savecpu.js --saves 20 --rounds 1
  run fanout.js --saves 10; run fanout.js --clients 1000 --saves 5
  run churn.js --connections 2000; run browser.js --saves 10
else
  run push.js; run savecpu.js; run fanout.js; run fanout.js --clients 1000 --saves 20; run churn.js
  run browser.js
fi
exit $status
