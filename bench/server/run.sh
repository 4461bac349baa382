#!/usr/bin/env bash
# Runs every server benchmark in turn (static files against nginx on 1, 2 and 4 CPUs, document
# page, index, memory, memory under hostile loads, held requests and paced readers, hostile
# requests), each bounded in time; QUICK=1 runs short rounds and leaves out the paced readers.
# Usage: bench/server/run.sh   (or bench/server/netns.sh bench/server/run.sh on a shared machine)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${QUICK:-0}" = 1 ]; then s=(--rounds 2 --seconds 2); else s=(); fi
status=0
for b in static page index; do
  echo "=== $b"; "$here/$b.py" "${s[@]}" || status=1; echo
done
for n in 2 4; do
  echo "=== static, $n CPUs"; "$here/static.py" "${s[@]}" --files f1k.bin --cpus "$n" || status=1; echo
done
for b in memory hostile robust; do
  echo "=== $b"; "$here/$b.py" || status=1; echo
done
echo "=== held"; "$here/held.py" heads-unread heads-ws long-name || status=1; echo
if [ "${QUICK:-0}" != 1 ]; then
  echo "=== held: paced readers, the kernel's send buffers kept small"
  "$here/held.py" slow one-reader --wmem-max 262144 || status=1; echo
fi
exit $status
