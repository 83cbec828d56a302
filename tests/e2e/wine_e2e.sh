#!/usr/bin/env bash
# End-to-end cases for the Windows build, run by CTest under Wine:
#   wine_e2e.sh CASE TQR_CONNECT_EXE ADD_ROOT_EXE FAKE_SL WINEPREFIX
# FAKE_SL is the Linux tqr-fake-sl; Wine shares the loopback interface with
# it. With root and `ip netns` everything, the Wine server included (it makes
# the sockets), runs in a network namespace of its own; otherwise on the
# machine's loopback. Exit 0 passes, anything else fails.
set -u

# shellcheck source=tests/e2e/cases.sh
source "$(dirname "$0")/cases.sh" "$@"
CASE=$1
EXE=$2
ADD_ROOT=$3
FAKE_SL=$4
export WINEPREFIX=$5 WINEDEBUG=-all

TMP=$(mktemp -d /tmp/tqr-wine-e2e.XXXXXX)
NS=""
IN_NS=()
PEER_PID=""
# Certificates this case put in the prefix's stores: "STORE FILE" each.
ADDED=()
cleanup() {
  if [[ -n $PEER_PID ]]; then kill "$PEER_PID" 2>/dev/null; wait "$PEER_PID" 2>/dev/null; fi
  for added in "${ADDED[@]}"; do
    "${IN_NS[@]}" wine "$ADD_ROOT" --store "${added%% *}" --remove "Z:${added#* }" ||
      echo "FAIL: cannot remove ${added#* } from the ${added%% *} store"
  done
  "${IN_NS[@]}" wineserver -k 2>/dev/null
  [[ -n $NS ]] && ip netns del "$NS" 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT

export LC_ALL=C
unset LANG LC_MESSAGES SSL_CERT_FILE SSL_CERT_DIR

FAILED=0
fail() { echo "FAIL: $*"; FAILED=1; }
expect_line() { grep -qxF -- "$1" "$TMP/out" || fail "stdout has no line: $1"; }
expect_match() { grep -qE -- "$1" "$TMP/out" || fail "stdout has no line matching: $1"; }

# A Wine server left from another run would make the sockets outside the
# namespace: stop it first.
wineserver -k 2>/dev/null
if [[ $(id -u) -eq 0 ]] && ip netns add "tqr-wine-$$" 2>/dev/null; then
  NS=tqr-wine-$$
  ip -n "$NS" link set lo up
  IN_NS=(ip netns exec "$NS")
fi

fake_args=(--scenario healthy)
case $CASE in
  wine_trusted) fake_args=(--scenario trusted) ;;
  # The leaf alone is sent; its issuer waits in the CA store.
  wine_intermediate_store) fake_args=(--scenario trusted --intermediate-out "$TMP/issuing.pem") ;;
esac
"${IN_NS[@]}" "$FAKE_SL" --addr 127.0.0.2 "${fake_args[@]}" --ca-out "$TMP/ca.pem" \
  >"$TMP/fsl" 2>&1 &
PEER_PID=$!
for _ in $(seq 200); do
  grep -q ready "$TMP/fsl" 2>/dev/null && break
  sleep 0.05
done
grep -q ready "$TMP/fsl" || { echo "fake Service Layer did not start:"; cat "$TMP/fsl"; exit 1; }

if [[ $CASE == wine_trusted || $CASE == wine_intermediate_store ]]; then
  # The test CA joins the prefix's ROOT store; no SSL_CERT_FILE is set.
  "${IN_NS[@]}" wine "$ADD_ROOT" "Z:$TMP/ca.pem" || fail "cannot add the test CA"
  ADDED+=("ROOT $TMP/ca.pem")
fi
if [[ $CASE == wine_intermediate_store ]]; then
  "${IN_NS[@]}" wine "$ADD_ROOT" --store CA "Z:$TMP/issuing.pem" ||
    fail "cannot add the intermediate CA"
  ADDED+=("CA $TMP/issuing.pem")
fi
"${IN_NS[@]}" wine "$EXE" --lang en --no-tui --host 127.0.0.2 </dev/null >"$TMP/out.crlf" 2>"$TMP/err"
RC=$?
tr -d '\r' <"$TMP/out.crlf" >"$TMP/out"

[[ $RC -eq 3 ]] || fail "exit code $RC, want 3"
expect_line '  [OK] SAP Service Layer found'
expect_match '^  dns      passed   +[0-9]+ms  '
expect_match '^  service  passed   +[0-9]+ms  Service Layer confirmed'
# The status column is as wide as the report's longest status: not_verified
# when the certificate is not trusted.
statusw=10
[[ $CASE == wine_needs_attention ]] && statusw=12
expect_line "$(printf "  %-8s %-${statusw}s %5dms  %s" api not_tested 0 'no company/user/password supplied')"
case $CASE in
  wine_needs_attention)
    expect_line 'Verdict: NEEDS ATTENTION: SAP was found, but some checks were not completed or need review.'
    expect_line '  [REVIEW] Certificate not confirmed'
    expect_line '  Address to use: https://127.0.0.2:50000/b1s/v2/'
    expect_match '^  tls      not_verified +[0-9]+ms  TLS on 50000; plain HTTP on 50001; '
    ;;
  wine_trusted)
    grep -q 'REVIEW' "$TMP/out" && fail "a system-trusted certificate needs no review"
    expect_match '^  tls      passed   +[0-9]+ms  '
    expect_line '  Trust checked by: Windows (as the browser and the SAP client check it)'
    ;;
  wine_intermediate_store)
    # Windows' chain engine completes the chain from its CA store, as the
    # browser would; OpenSSL alone could not, and the report says so.
    grep -q 'REVIEW' "$TMP/out" && fail "a chain Windows completes needs no review"
    expect_match '^  tls      passed   +[0-9]+ms  '
    expect_line '  Trust checked by: Windows (as the browser and the SAP client check it)'
    expect_match '^  - Windows trusts this certificate because it completed the chain with an intermediate certificate that the server does not send'
    grep -q "install that authority's certificate" "$TMP/out" &&
      fail "the report asks for an authority that is installed"
    ;;
  *)
    echo "unknown case $CASE"
    exit 2
    ;;
esac
if [[ $FAILED -ne 0 ]]; then
  echo "--- exit code: $RC"; echo "--- stdout:"; cat "$TMP/out"; echo "--- stderr:"; cat "$TMP/err"
  exit 1
fi
echo "ok: $CASE"
