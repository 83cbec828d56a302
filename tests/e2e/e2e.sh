#!/usr/bin/env bash
# End-to-end cases for tqr-connect, run by CTest:
#   e2e.sh CASE TQR_CONNECT SILENT_PEER FAKE_SL
# Exit 0 passes, 77 skips (no root or no `ip netns`), anything else fails.
# Cases that resolve names or open connections run in a network namespace of
# their own with its own hosts file and resolv.conf, so nothing leaves it.
set -u

# shellcheck source=tests/e2e/cases.sh
source "$(dirname "$0")/cases.sh" "$@"
CASE=$1
TQR=$2
PEER=$3
FAKE_SL=${4:-}

# shellcheck source=tests/e2e/netns.sh
source "$(dirname "$0")/netns.sh"

TMP=$(mktemp -d /tmp/tqr-e2e.XXXXXX)
PEER_PID=""
cleanup() {
  if [[ -n $PEER_PID ]]; then kill "$PEER_PID" 2>/dev/null; wait "$PEER_PID" 2>/dev/null; fi
  drop_ns
  rm -rf "$TMP"
}
trap cleanup EXIT

export LC_ALL=C
unset LANG LC_MESSAGES

FAILED=0
fail() {
  echo "FAIL: $*"
  FAILED=1
}
show() {
  echo "--- exit code: ${RC:-?}"
  echo "--- stdout:"; cat "$TMP/out"
  echo "--- stderr:"; cat "$TMP/err"
}
finish() {
  if [[ $FAILED -ne 0 ]]; then show; exit 1; fi
  echo "ok: $CASE"
  exit 0
}
expect_rc() { [[ $RC -eq $1 ]] || fail "exit code $RC, want $1"; }
expect_empty() { [[ ! -s $TMP/$1 ]] || fail "$1 is not empty"; }
expect_file() { cmp -s "$TMP/$1" <(printf '%s' "$2") || fail "$1 differs from the expected text"; }
expect_line() { grep -qxF -- "$2" "$TMP/$1" || fail "$1 has no line: $2"; }
expect_match() { grep -qE -- "$2" "$TMP/$1" || fail "$1 has no line matching: $2"; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# expect_schema FILE [--lines]: every JSON report in FILE matches the schema.
SRC=$(cd "$(dirname "$0")/../.." && pwd)
PYTHON=/usr/bin/python3
[[ -x $PYTHON ]] || PYTHON=python3
expect_schema() {
  "$PYTHON" "$SRC/tests/support/validate_report.py" "$SRC/schema/report.schema.json" "${@:2}" \
    "$TMP/$1" >"$TMP/schema" 2>&1 || fail "$1 does not match the schema: $(cat "$TMP/schema")"
}
# json_get FILE EXPR: a value of the JSON in FILE (EXPR in Python, the document is d).
json_get() { "$PYTHON" -c "import json,sys; d=json.load(open(sys.argv[1])); print($2)" "$TMP/$1"; }

# run ARGS...: tqr-connect with stdin from /dev/null and both outputs in files.
run() {
  "$@" </dev/null >"$TMP/out" 2>"$TMP/err"
  RC=$?
}

# start_peer MODE ADDRESS PORT: the silent peer inside the namespace.
start_peer() {
  ip netns exec "$NS" "$PEER" "$@" >"$TMP/peer" 2>&1 &
  PEER_PID=$!
  for _ in $(seq 100); do
    grep -q ready "$TMP/peer" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "silent peer did not start:"; cat "$TMP/peer"
  exit 1
}

# start_fake_sl ADDRESS SCENARIO [ARGS...]: the fake Service Layer inside the
# namespace, on its fixed ports of ADDRESS.
start_fake_sl() {
  ip netns exec "$NS" "$FAKE_SL" --addr "$1" --scenario "$2" "${@:3}" >"$TMP/fsl" 2>&1 &
  PEER_PID=$!
  for _ in $(seq 200); do
    grep -q ready "$TMP/fsl" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "fake Service Layer did not start:"; cat "$TMP/fsl"
  exit 1
}

# interrupt SIGNAL HOST: start a run in the namespace, send SIGNAL while it
# is still going, and note how long it took to end after that.
interrupt() {
  local sig=$1 host=$2
  ip netns exec "$NS" "$TQR" --lang en --no-tui --host "$host" </dev/null >"$TMP/out" 2>"$TMP/err" &
  local pid=$!
  sleep 0.5
  kill -0 "$pid" 2>/dev/null || fail "the run ended before the signal"
  local t0; t0=$(now_ms)
  kill "-$sig" "$pid"
  wait "$pid"
  RC=$?
  ELAPSED=$(( $(now_ms) - t0 ))
  echo "ended ${ELAPSED} ms after SIG$sig"
}

NONTUI='tqr-connect is an interactive wizard and needs a terminal.
Without one, run the plain-text check: tqr-connect --no-tui --host SERVER
It prints the same checks and verdict (add --json for a JSON report), and its exit code tells scripts the result.
'
LEGAL='TELQAR Ruvidor is a TELQAR trademark. All rights reserved.'

case $CASE in
  nontui_without_host)
    run "$TQR"
    expect_rc 2; expect_empty out; expect_file err "$NONTUI"
    run "$TQR" --lang en --theme dark
    expect_rc 2; expect_empty out; expect_file err "$NONTUI"
    ;;

  no_tui_without_host)
    run "$TQR" --lang en --no-tui
    expect_rc 2; expect_empty out
    expect_file err $'--host is required with --no-tui (or use the wizard in a terminal).\n'
    ;;

  invalid_host)
    for host in 'https://sap01' 'sap01:50000' 'sap01/b1s' 'user@sap01' 'sap 01'; do
      run "$TQR" --lang en --no-tui --host "$host"
      expect_rc 2; expect_empty out
      expect_file err $'The server name is not valid: use only a host name or IP address.\n'
    done
    ;;

  unresolvable_host | redirected_with_host)
    # Nothing answers on the namespace's loopback resolver: the name cannot
    # resolve, and the query never leaves the namespace.
    make_ns 'nameserver 127.0.0.1\noptions timeout:2 attempts:1\n'
    if [[ $CASE == unresolvable_host ]]; then
      run ip netns exec "$NS" "$TQR" --lang en --no-tui --host sap01.e2e.invalid
    else
      run ip netns exec "$NS" "$TQR" --lang en --host sap01.e2e.invalid  # no terminal: plain text anyway
    fi
    expect_rc 1; expect_empty err
    expect_line out 'Server: sap01.e2e.invalid'
    expect_line out 'Verdict: FAILED: SAP could not be reached, the sign-in failed, or there is no read access.'
    expect_line out '  [FAIL] SAP Service Layer not found'
    expect_match out '^  dns      failed   +[0-9]+ms  DNS_RESOLUTION_FAILED: This computer does not know that server name\.$'
    for s in tcp tls service api; do
      expect_line out "$(printf '  %-8s %-10s %5dms  %s' "$s" not_tested 0 'skipped: dns failed')"
    done
    [[ $(tail -n 1 "$TMP/out") == "$LEGAL" ]] || fail "the report does not end with the legal notice"
    grep -q 'Address to use' "$TMP/out" && fail "a failed run has no address line"
    ;;

  sigint_during_tcp | sigterm_during_tcp)
    # Port 50000 takes no more connections: the tcp stage waits for its 3 s
    # per-port limit unless the signal cancels it first.
    make_ns 'nameserver 127.0.0.1\n'
    start_peer tcp-full 127.0.0.1 50000
    sig=INT; [[ $CASE == sigterm_during_tcp ]] && sig=TERM
    interrupt "$sig" 127.0.0.1
    expect_rc 1; expect_empty err
    (( ELAPSED < 1500 )) || fail "took ${ELAPSED} ms to end after the signal"
    # Stopped by the user: the report says so and claims nothing it did not
    # measure.
    expect_line out 'Verdict: INTERRUPTED: You stopped the check before it finished: it says nothing about what it did not reach.'
    expect_line out '  [SKIP] Search for SAP Service Layer stopped before it finished'
    expect_match out '^  dns      passed   +[0-9]+ms  host is an IP literal: 127\.0\.0\.1$'
    expect_match out '^  tcp      failed   +[0-9]+ms  INTERRUPTED: The check was interrupted before this step finished'
    for s in tls service api; do
      expect_line out "$(printf '  %-8s %-10s %5dms  %s' "$s" not_tested 0 'skipped: tcp interrupted')"
    done
    [[ $(tail -n 1 "$TMP/out") == "$LEGAL" ]] || fail "the report does not end with the legal notice"
    ;;

  sigint_during_dns)
    # A resolver that never replies: the dns stage waits for its 10 s limit
    # unless the signal cancels it first.
    make_ns 'nameserver 127.0.0.1\noptions timeout:30 attempts:1\n'
    start_peer udp 127.0.0.1 53
    interrupt INT sap01.e2e.invalid
    expect_rc 1; expect_empty err
    (( ELAPSED < 2000 )) || fail "took ${ELAPSED} ms to end after the signal"
    expect_match out '^  dns      failed   +[0-9]+ms  INTERRUPTED: The check was interrupted before this step finished'
    for s in tcp tls service api; do
      expect_line out "$(printf '  %-8s %-10s %5dms  %s' "$s" not_tested 0 'skipped: dns interrupted')"
    done
    [[ $(tail -n 1 "$TMP/out") == "$LEGAL" ]] || fail "the report does not end with the legal notice"
    ;;

  cookie_flood)
    # Every answer carries 10,000 Set-Cookie headers. A whole run ends as
    # usual (possible but unconfirmed Service Layer) well within its limits.
    make_ns 'nameserver 127.0.0.1\n'
    start_peer cookie-flood 127.0.0.1 50001
    t0=$(now_ms)
    run ip netns exec "$NS" "$TQR" --lang en --no-tui --host 127.0.0.1
    ELAPSED=$(( $(now_ms) - t0 ))
    echo "whole run took ${ELAPSED} ms"
    expect_rc 1; expect_empty err
    (( ELAPSED < 20000 )) || fail "took ${ELAPSED} ms"
    expect_match out '^  tls      not_applicable +[0-9]+ms  TLS on none; plain HTTP on 50001$'
    expect_match out '^  service  failed   +[0-9]+ms  SERVICE_UNAVAILABLE: '
    ;;

  sigint_cookie_flood)
    # The same flood, each head trickling in over about a second: the signal
    # lands inside a head and still ends the run at once.
    make_ns 'nameserver 127.0.0.1\n'
    start_peer cookie-flood 127.0.0.1 50001 10
    interrupt INT 127.0.0.1
    expect_rc 1; expect_empty err
    (( ELAPSED < 1000 )) || fail "took ${ELAPSED} ms to end after the signal"
    expect_match out 'INTERRUPTED: The check was interrupted before this step finished'
    [[ $(tail -n 1 "$TMP/out") == "$LEGAL" ]] || fail "the report does not end with the legal notice"
    ;;

  found_needs_attention | found_spanish | found_trusted)
    # A self-signed Service Layer on 50000 and a plain-HTTP one on 50001 of
    # 127.0.0.2, reached by a name from the namespace's own hosts file.
    make_ns 'nameserver 127.0.0.1\n' '127.0.0.2 sl.e2e.test\n'
    lang=en
    if [[ $CASE == found_trusted ]]; then
      start_fake_sl 127.0.0.2 trusted --ca-out "$TMP/ca.pem" --name sl.e2e.test
      export SSL_CERT_FILE=$TMP/ca.pem SSL_CERT_DIR=$TMP/nodir
    else
      start_fake_sl 127.0.0.2 healthy --name sl.e2e.test
    fi
    [[ $CASE == found_spanish ]] && lang=es
    run ip netns exec "$NS" "$TQR" --lang "$lang" --no-tui --host sl.e2e.test
    expect_rc 3; expect_empty err
    case $CASE in
      found_needs_attention)
        expect_line out 'Verdict: NEEDS ATTENTION: SAP was found, but some checks were not completed or need review.'
        expect_line out '  [OK] SAP Service Layer found'
        expect_line out '  [REVIEW] Certificate not confirmed'
        expect_line out '  Address to use: https://sl.e2e.test:50000/b1s/v2/'
        expect_match out '^  dns      passed   +[0-9]+ms  '
        expect_match out '^  tls      not_verified +[0-9]+ms  TLS on 50000; plain HTTP on 50001; '
        expect_match out '^  service  passed   +[0-9]+ms  Service Layer confirmed'
        # The status column is as wide as the longest status: not_verified.
        expect_line out "$(printf '  %-8s %-12s %5dms  %s' api not_tested 0 'no company/user/password supplied')"
        ;;
      found_spanish)
        expect_match out '^Veredicto: REQUIERE ATENCIÓN: '
        expect_match out '^  tls      not_verified +[0-9]+ms  TLS on 50000; '
        ;;
      found_trusted)
        expect_line out '  [OK] SAP Service Layer found'
        expect_match out '^  \[OK\] '
        grep -q 'REVIEW' "$TMP/out" && fail "a system-trusted certificate needs no review"
        expect_match out '^  tls      passed   +[0-9]+ms  '
        ;;
    esac
    grep -q 'sl.e2e.test' "$TMP/out" || fail "the report does not name the server"
    ;;

  json_found)
    # --json: the report's document alone on standard output, valid against
    # the schema, with the certificate's days left; the exit code as ever.
    make_ns 'nameserver 127.0.0.1\n' '127.0.0.2 sl.e2e.test\n'
    start_fake_sl 127.0.0.2 healthy --name sl.e2e.test
    run ip netns exec "$NS" "$TQR" --lang en --no-tui --json --host sl.e2e.test
    expect_rc 3; expect_empty err
    expect_schema out
    [[ $(json_get out 'd["schemaVersion"]') == 1 ]] || fail "no schemaVersion 1"
    [[ $(json_get out 'd["discovery"]["recommended"]["baseUrl"]') == https://sl.e2e.test:50000/b1s/v2/ ]] ||
      fail "not the recommended address"
    days=$(json_get out 'd["discovery"]["ports"][0]["cert"]["daysLeft"]')
    [[ $days =~ ^[0-9]+$ ]] || fail "no daysLeft: $days"
    ;;

  hosts_file_many)
    # Three servers from a list: found, nothing listening, a name that does
    # not resolve. Text reports in the list's order, then the table; the
    # worst verdict is the exit code. The same list from standard input as
    # a JSON array and as JSON Lines.
    make_ns 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' \
      '127.0.0.2 sl.e2e.test\n127.0.0.3 closed.e2e.test\n'
    start_fake_sl 127.0.0.2 healthy --name sl.e2e.test
    printf '# servers\nsl.e2e.test\n\nclosed.e2e.test  # nothing listens\nsap01.e2e.invalid\n' \
      >"$TMP/list"
    run ip netns exec "$NS" "$TQR" --lang en --no-tui --hosts-file "$TMP/list"
    expect_rc 1; expect_empty err
    [[ $(grep '^Server: ' "$TMP/out" | tr '\n' ' ') == \
      'Server: sl.e2e.test Server: closed.e2e.test Server: sap01.e2e.invalid ' ]] ||
      fail "reports not in the list's order"
    expect_match out '^Server +Verdict +Days +Address to use$'
    expect_match out '^ +First problem$'
    expect_match out '^sl\.e2e\.test +NEEDS ATTENTION +[0-9]+ +https://sl\.e2e\.test:50000/b1s/v2/$'
    expect_match out '^closed\.e2e\.test +FAILED +- +-$'
    expect_match out '^sap01\.e2e\.invalid +FAILED +- +-$'
    expect_match out '^ +SAP Service Layer not found$'
    # The table, after the last report's legal notice, fits an 80-column console.
    awk -v legal="$LEGAL" '{ line[NR] = $0 } $0 == legal { last = NR }
      END { for (i = last + 1; i <= NR; i++) if (length(line[i]) > 79) exit 1 }' "$TMP/out" ||
      fail "a table line is wider than 79"
    for mode in --json --json-lines; do
      ip netns exec "$NS" "$TQR" --lang en "$mode" --hosts-file - <"$TMP/list" >"$TMP/out" 2>"$TMP/err"
      RC=$?
      expect_rc 1; expect_empty err
      if [[ $mode == --json ]]; then
        expect_schema out
        [[ $(json_get out '" ".join(x["discovery"]["host"] for x in d)') == \
          'sl.e2e.test closed.e2e.test sap01.e2e.invalid' ]] || fail "array not in the list's order"
      else
        expect_schema out --lines
        [[ $(wc -l <"$TMP/out") -eq 3 ]] || fail "not three lines"
      fi
    done
    ;;

  hosts_file_bad_entry)
    # Every entry is checked first: a bad one names its file and line, and
    # nothing runs.
    printf 'sap01\n# fine\n\nsap02:50000\n' >"$TMP/list"
    run "$TQR" --lang en --no-tui --hosts-file "$TMP/list"
    expect_rc 2; expect_empty out
    expect_file err "$TMP/list:4: \"sap02:50000\" The server name is not valid: use only a host name or IP address."$'\n'
    run "$TQR" --lang en --no-tui --host sap01 --parallel 65
    expect_rc 2; expect_empty out
    expect_file err $'--parallel must be between 1 and 64\n'
    ;;

  sigint_many)
    # Five servers whose port 50000 drops connection attempts, two at a
    # time: Ctrl+C ends every check at once; all five documents are written,
    # each interrupted.
    make_ns 'nameserver 127.0.0.1\n'
    start_peer tcp-full 127.0.0.1 50000
    ip netns exec "$NS" "$TQR" --lang en --json --parallel 2 --host 127.0.0.1 --host 127.0.0.1 \
      --host 127.0.0.1 --host 127.0.0.1 --host 127.0.0.1 </dev/null >"$TMP/out" 2>"$TMP/err" &
    pid=$!
    sleep 0.5
    t0=$(now_ms)
    kill -INT "$pid"
    wait "$pid"
    RC=$?
    ELAPSED=$(( $(now_ms) - t0 ))
    echo "ended ${ELAPSED} ms after SIGINT"
    expect_rc 1; expect_empty err
    (( ELAPSED < 1500 )) || fail "took ${ELAPSED} ms to end after the signal"
    expect_schema out
    [[ $(json_get out 'sum(1 for x in d if any(s.get("errorCode") == "INTERRUPTED" for s in x["discovery"]["stages"]))') == 5 ]] ||
      fail "not five interrupted documents"
    ;;

  *)
    echo "unknown case $CASE"
    exit 2
    ;;
esac
finish
