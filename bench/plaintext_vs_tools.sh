#!/usr/bin/env bash
# Compares, in one run, the plain-text mode end to end against the fake
# healthy Service Layer with the same checks made by hand with the usual
# tools: a TCP/TLS look at each port with `openssl s_client` and the Service
# Layer paths with `curl`. The two alternate run by run so that a busy moment
# of the machine hits both alike; prints the median wall time of each, the
# ratio, and the peak resident memory of one tqr-connect run. For scale, the
# median of `tqr-connect --version` too: starting the process and loading its
# libraries, which no run can go below; and of bench/tls_floor.cpp, which does
# a small part of a run (the TLS library's set-up, one handshake, two
# requests) with nothing around it: the least this machine allows. A run and
# the floor are measured one right after the other, as a pair, and the median
# of the pairs' run/floor ratios is printed beside the target.
#   bench/plaintext_vs_tools.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-20}
tqr=$build/cmd/tqr-connect/tqr-connect
fsl=$build/tests/fakesl/tqr-fake-sl
floor=$build/bench/tls_floor
addr=127.0.0.$((100 + RANDOM % 100)) # a loopback address of our own
for t in openssl curl "$tqr" "$fsl" "$floor"; do
  command -v "$t" >/dev/null || {
    echo "missing $t" >&2
    exit 1
  }
done

# Both programs run from copies, as they would once installed: a file the
# linker has just written piece by piece is slower to map than the same bytes
# written in one go (measured here: a tenth of a whole run for tqr-connect,
# a fifteenth for the floor), so a fresh build would otherwise weigh on the
# figure as much as the code does.
scratch=$(mktemp -d)
cp "$tqr" "$scratch/tqr-connect"
cp "$floor" "$scratch/tls_floor"
tqr=$scratch/tqr-connect
floor=$scratch/tls_floor

"$fsl" --addr "$addr" --scenario healthy >/tmp/tqr-bench-fsl.$$ 2>&1 &
fsl_pid=$!
trap 'kill $fsl_pid 2>/dev/null; rm -f /tmp/tqr-bench-fsl.$$; rm -rf "$scratch"' EXIT
for _ in $(seq 100); do
  grep -q ready /tmp/tqr-bench-fsl.$$ && break
  sleep 0.05
done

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

run_tqr() { "$tqr" --lang en --no-tui --host "$addr"; }
run_version() { "$tqr" --version; }
run_floor() { "$floor" "$addr"; }

us_of() { # wall time of one run of "$@", in microseconds
  # EPOCHREALTIME (bash 5) costs no process; `date` would add two forks to
  # every sample.
  local t0=$EPOCHREALTIME t1
  "$@" >/dev/null 2>&1 || true
  t1=$EPOCHREALTIME
  echo $((${t1/[.,]/} - ${t0/[.,]/}))
}

median_ms() { sort -n | awk '{ v[NR] = $1 } END {
  m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf "%.1f", m / 1000 }'; }

run_tqr >/dev/null 2>&1 || true # warm the page cache for both
by_hand >/dev/null 2>&1 || true
run_floor >/dev/null 2>&1 || { echo "tls_floor failed against the fake server" >&2; exit 1; }
tqr_us=() tools_us=() version_us=() floor_us=()
for i in $(seq "$runs"); do
  # The pair back to back, which one first taking turns.
  if ((i % 2)); then
    tqr_us+=("$(us_of run_tqr)")
    floor_us+=("$(us_of run_floor)")
  else
    floor_us+=("$(us_of run_floor)")
    tqr_us+=("$(us_of run_tqr)")
  fi
  tools_us+=("$(us_of by_hand)")
  version_us+=("$(us_of run_version)")
done
ms_tqr=$(printf '%s\n' "${tqr_us[@]}" | median_ms)
ms_tools=$(printf '%s\n' "${tools_us[@]}" | median_ms)
ms_version=$(printf '%s\n' "${version_us[@]}" | median_ms)
ms_floor=$(printf '%s\n' "${floor_us[@]}" | median_ms)
# Run i and floor i ran back to back: their ratio cancels what the machine
# was doing at that moment better than the ratio of the two medians.
pair_ratio=$(for i in "${!tqr_us[@]}"; do echo "${tqr_us[$i]} ${floor_us[$i]}"; done |
  awk '{ print $1 / $2 }' | sort -g | awk '{ v[NR] = $1 } END {
    printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')

run_tqr | grep -E '^Verdict|Address to use' || true
rss_kb=
if [ -x /usr/bin/time ]; then
  rss_kb=$( (/usr/bin/time -v "$tqr" --lang en --no-tui --host "$addr" >/dev/null) 2>&1 |
    awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' || true)
fi
awk -v a="$ms_tqr" -v b="$ms_tools" -v v="$ms_version" -v f="$ms_floor" -v n="$runs" -v rss="$rss_kb" \
  -v pr="$pair_ratio" 'BEGIN {
  printf "runs each            : %8d\n", n
  printf "tqr-connect --no-tui : %8.1f ms median\n", a
  printf "openssl + curl       : %8.1f ms median\n", b
  printf "ratio tools/tqr      : %8.1f x faster\n", b / a
  printf "tqr-connect --version: %8.1f ms median (start-up alone)\n", v
  printf "tls_floor            : %8.1f ms median (set-up, 1 handshake, 2 requests; nothing else)\n", f
  printf "run / floor          : %8.2f x, median of %d back-to-back pairs (target: at most 1.50)\n", pr, n
  if (rss != "") printf "tqr-connect peak RSS : %8.1f MB (target: at most 10)\n", rss / 1024
}'
