#!/usr/bin/env bash
# Instructions of one whole plain-text run against the fake healthy Service
# Layer on a loopback address, counted by callgrind (all threads, start-up
# included): stable from run to run on a busy machine, unlike time. Also
# prints the functions that cost the most, to find the next thing to fix.
#
#   bench/plaintext_callgrind.sh [BUILD_DIR] [TOP]
set -euo pipefail
build=${1:-build}
top=${2:-15}
tqr=$build/cmd/tqr-connect/tqr-connect
fsl=$build/tests/fakesl/tqr-fake-sl
addr=127.0.0.$((100 + RANDOM % 100)) # a loopback address of our own
command -v valgrind >/dev/null || {
  echo "valgrind not installed" >&2
  exit 1
}
for t in "$tqr" "$fsl"; do
  [ -x "$t" ] || {
    echo "missing $t" >&2
    exit 1
  }
done

out=$(mktemp) log=$(mktemp)
"$fsl" --addr "$addr" --scenario healthy >"$log" 2>&1 &
fsl_pid=$!
trap 'kill $fsl_pid 2>/dev/null; rm -f "$out" "$log"' EXIT
for _ in $(seq 100); do
  grep -q ready "$log" && break
  sleep 0.05
done

valgrind --tool=callgrind --callgrind-out-file="$out" \
  "$tqr" --lang en --no-tui --host "$addr" >/dev/null 2>&1 || true
total=$(grep -E '^(summary|totals):' "$out" | head -1 | awk '{print $2}')
echo "instructions of one run: $total"
callgrind_annotate --inclusive=yes "$out" 2>/dev/null |
  grep -E '^ *[0-9,]+ ' | grep -v 'PROGRAM TOTALS' | sed -n "1,${top}p" | cut -c1-160
