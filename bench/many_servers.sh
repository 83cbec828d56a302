#!/usr/bin/env bash
# Many servers in one plain-text run, in a network namespace of its own:
#   answering  100 server names spread over 10 fake Service Layers (healthy:
#              TLS on 50000, plain HTTP on 50001), --json --parallel 8:
#              wall time (target: at most 3 s) and peak resident memory
#              (target: at most 30 MB); every document checked against the
#              schema.
#   dropping   100 server names on one address whose four ports drop every
#              connection attempt (a listener with a full backlog): wall time
#              (target: at most 40 s), with --parallel 8 and 16.
# Needs root and `ip netns`; the targets are printed, not asserted by a unit
# test, so that a busy machine shows as a figure and not as a flaky test.
#   bench/many_servers.sh [BUILD_DIR] [answering|dropping|all]
set -euo pipefail
build=${1:-build}
which=${2:-all}
src=$(cd "$(dirname "$0")/.." && pwd)
tqr=$(realpath "$build/cmd/tqr-connect/tqr-connect")
fsl=$(realpath "$build/tests/fakesl/tqr-fake-sl")
peer=$(realpath "$build/tests/e2e/tqr-e2e-silent-peer")
python=/usr/bin/python3
for t in "$tqr" "$fsl" "$peer" /usr/bin/time "$python"; do
  [[ -x $t ]] || {
    echo "missing $t" >&2
    exit 1
  }
done
[[ $(id -u) -eq 0 ]] || {
  echo "needs root for ip netns" >&2
  exit 1
}

ns=tqrbench-$$
tmp=$(mktemp -d /tmp/tqr-bench-many.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "/etc/netns/$ns" "$tmp"
}
trap cleanup EXIT

# 100 names: srvNNN.bench.test on 127.0.1.1-10 (answering) and
# dropNNN.bench.test on 127.0.2.1 (dropping).
mkdir -p "/etc/netns/$ns"
{
  printf '127.0.0.1 localhost\n'
  for i in $(seq 1 100); do
    printf '127.0.1.%d srv%03d.bench.test\n' $(((i - 1) % 10 + 1)) "$i"
    printf '127.0.2.1 drop%03d.bench.test\n' "$i"
  done
} >"/etc/netns/$ns/hosts"
printf 'nameserver 127.0.0.1\n' >"/etc/netns/$ns/resolv.conf"
ip netns add "$ns"
ip netns exec "$ns" ip link set lo up

wait_ready() {
  for _ in $(seq 200); do
    grep -q ready "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "did not start: $(cat "$1")" >&2
  exit 1
}

# run NAME PARALLEL LIST: one timed run; prints wall seconds, peak RSS and
# the exit code, and leaves the output in $tmp/NAME.out.
run() {
  local name=$1 parallel=$2 list=$3
  ip netns exec "$ns" /usr/bin/time -f '%e %M' -o "$tmp/$name.time" \
    "$tqr" --lang en --no-tui --json --parallel "$parallel" --hosts-file "$list" \
    >"$tmp/$name.out" 2>"$tmp/$name.err" && rc=0 || rc=$?
  read -r wall rss < <(tail -n 1 "$tmp/$name.time") # after "Command exited with ..."
  printf '%-24s wall %6.2f s   peak RSS %5.1f MB   exit %d\n' "$name" "$wall" \
    "$(echo "$rss / 1024" | bc -l)" "$rc"
  [[ -s $tmp/$name.err ]] && sed 's/^/  stderr: /' "$tmp/$name.err"
  LAST_WALL=$wall LAST_RSS_KB=$rss LAST_RC=$rc
}

verdict() { # verdict OK? TEXT
  if [[ $1 == 1 ]]; then echo "  ok: $2"; else
    echo "  MISSED: $2"
    missed=1
  fi
}
missed=0

if [[ $which == answering || $which == all ]]; then
  for i in $(seq 1 10); do
    ip netns exec "$ns" "$fsl" --addr "127.0.1.$i" --scenario healthy >"$tmp/fsl$i" 2>&1 &
    pids+=($!)
  done
  for i in $(seq 1 10); do wait_ready "$tmp/fsl$i"; done
  seq -f 'srv%03g.bench.test' 1 100 >"$tmp/answering.txt"
  run answering-warmup 8 "$tmp/answering.txt" >/dev/null
  for n in 1 2 3; do
    run "answering-parallel8-$n" 8 "$tmp/answering.txt"
    docs=$("$python" -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' \
      "$tmp/answering-parallel8-$n.out")
    [[ $docs == 100 ]] || echo "  MISSED: $docs documents, want 100"
    "$python" "$src/tests/support/validate_report.py" "$src/schema/report.schema.json" \
      "$tmp/answering-parallel8-$n.out" || echo "  MISSED: a document does not match the schema"
    verdict "$(echo "$LAST_WALL <= 3" | bc)" "100 answering servers in ${LAST_WALL} s (at most 3 s)"
    verdict "$((LAST_RSS_KB <= 30 * 1024))" "peak RSS $((LAST_RSS_KB / 1024)) MB (at most 30 MB)"
    verdict "$((LAST_RC == 3))" "exit code $LAST_RC (NEEDS ATTENTION, 3)"
  done
fi

if [[ $which == dropping || $which == all ]]; then
  for port in 50000 50001 443 8443; do
    ip netns exec "$ns" "$peer" tcp-full 127.0.2.1 "$port" >"$tmp/peer$port" 2>&1 &
    pids+=($!)
  done
  for port in 50000 50001 443 8443; do wait_ready "$tmp/peer$port"; done
  seq -f 'drop%03g.bench.test' 1 100 >"$tmp/dropping.txt"
  for parallel in 8 16; do
    run "dropping-parallel$parallel" "$parallel" "$tmp/dropping.txt"
    verdict "$(echo "$LAST_WALL <= 40" | bc)" "100 dropping servers in ${LAST_WALL} s (at most 40 s)"
    verdict "$((LAST_RC == 1))" "exit code $LAST_RC (FAILED, 1)"
  done
fi
exit "$missed"
