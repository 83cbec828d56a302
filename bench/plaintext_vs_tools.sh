#!/usr/bin/env bash
# Compares, in one run, the plain-text mode end to end against the fake
# healthy Service Layer with the same checks made by hand with the usual
# tools: a TCP/TLS look at each port with `openssl s_client` and the Service
# Layer paths with `curl`. Prints the mean wall time of each and the ratio.
#   bench/plaintext_vs_tools.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-20}
tqr=$build/cmd/tqr-connect/tqr-connect
fsl=$build/tests/fakesl/tqr-fake-sl
addr=127.0.0.$(( 100 + RANDOM % 100 ))  # a loopback address of our own
for t in openssl curl "$tqr" "$fsl"; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }
done

"$fsl" --addr "$addr" --scenario healthy >/tmp/tqr-bench-fsl.$$ 2>&1 &
fsl_pid=$!
trap 'kill $fsl_pid 2>/dev/null; rm -f /tmp/tqr-bench-fsl.$$' EXIT
for _ in $(seq 100); do grep -q ready /tmp/tqr-bench-fsl.$$ && break; sleep 0.05; done

# The same ground the dns..service stages cover, one port after another as a
# person would type it.
by_hand() {
  for port in 50000 50001 443 8443; do
    if timeout 3 openssl s_client -connect "$addr:$port" -brief </dev/null >/dev/null 2>&1; then
      for v in v1 v2; do
        curl -sk -o /dev/null --noproxy '*' -w '%{http_code}\n' "https://$addr:$port/b1s/$v/" >/dev/null || true
      done
    else
      for v in v1 v2; do
        curl -s -o /dev/null --noproxy '*' -w '%{http_code}\n' "http://$addr:$port/b1s/$v/" >/dev/null || true
      done
    fi
  done
}

mean_ms() {  # mean wall time of N runs of "$@", in milliseconds
  local n=$1; shift
  local t0 t1
  t0=$(date +%s%N)
  for _ in $(seq "$n"); do "$@" >/dev/null 2>&1 || true; done
  t1=$(date +%s%N)
  echo $(( (t1 - t0) / n / 1000 ))  # microseconds
}

us_tqr=$(mean_ms "$runs" "$tqr" --lang en --no-tui --host "$addr")
us_tools=$(mean_ms "$runs" by_hand)
"$tqr" --lang en --no-tui --host "$addr" | grep -E '^Verdict|Address to use' || true
awk -v a="$us_tqr" -v b="$us_tools" 'BEGIN {
  printf "tqr-connect --no-tui : %8.1f ms per run\n", a / 1000
  printf "openssl + curl       : %8.1f ms per run\n", b / 1000
  printf "ratio tqr/tools      : %8.2f\n", a / b
}'
