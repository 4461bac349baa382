#!/usr/bin/env bash
# Checks the installed package from the outside: both programs answer --version with the
# package's version, quenzel-md converts standard input, and /usr/bin/quenzel started in an
# empty temporary directory serves the index and a document page, logs its lines, and ends when
# killed by its process id. Run it inside a private network namespace (scripts/package_check.sh
# does), because the server always listens on port 8080.
# Usage: packaging/installed_check.sh VERSION
set -euo pipefail
version=$1

fail() {
  echo "installed_check: $*" >&2
  exit 1
}

ip link set lo up 2>/dev/null || true

[ "$(/usr/bin/quenzel --version)" = "quenzel $version" ] || fail "quenzel --version"
[ "$(/usr/bin/quenzel-md --version)" = "quenzel-md $version" ] || fail "quenzel-md --version"
/usr/bin/quenzel --help | grep -q '^Usage: quenzel ' || fail "quenzel --help"
[ "$(printf 'Some *text*.\n' | /usr/bin/quenzel-md)" = "<p>Some <em>text</em>.</p>" ] ||
  fail "quenzel-md on standard input"

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/served"
printf '# Installed\n\nSome *text*.\n' >"$work/served/notes.md"

(cd "$work/served" && exec /usr/bin/quenzel >"$work/stdout" 2>"$work/stderr") &
pid=$!

url=http://127.0.0.1:8080
for _ in $(seq 100); do
  curl -s -o /dev/null "$url/" && break
  kill -0 "$pid" 2>/dev/null || fail "the server ended: $(cat "$work/stderr")"
  sleep 0.1
done

index=$(curl -fsS --max-time 10 "$url/") || fail "GET / failed"
grep -q 'href="notes.md"' <<<"$index" || fail "the index does not link notes.md: $index"
page=$(curl -fsS --max-time 10 "$url/notes.md") || fail "GET /notes.md failed"
grep -qF '<p>Some <em>text</em>.</p>' <<<"$page" || fail "the document page lacks the fragment"
grep -qF '<title>' <<<"$page" || fail "the document page has no title"

kill "$pid"
status=0
wait "$pid" || status=$?
pid=
# 128 + SIGTERM: the server installs no handler, so the signal ends it at once.
[ "$status" -eq 143 ] || fail "the server ended with status $status, not by SIGTERM"
log=$(cat "$work/stderr")
for line in 'quenzel web server running' 'port: 8080' 'notes.md'; do
  grep -qE "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} $line\$" <<<"$log" ||
    fail "no log line \"$line\" in: $log"
done
echo "installed quenzel $version: index and document page served"
