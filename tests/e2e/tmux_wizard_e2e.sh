#!/usr/bin/env bash
# The built wizard end to end in a real terminal: tmux drives tqr-connect
# (send-keys, capture-pane) inside a network namespace of its own, whose hosts
# file maps sl.e2e.test to 127.0.0.2, where tqr-fake-sl serves a fake Service
# Layer. Every case starts with a fresh HOME and checks the exit code, what
# the fake received, the recap and the report files.
#
#   tmux_wizard_e2e.sh CASE TQR_CONNECT FAKE_SL
# Exit 0 passes, 77 skips (no tmux, not root, no `ip netns`), 1 fails.
#
# In every case a password that exists only for this run must be absent from
# every captured screen, from every byte the program wrote to the terminal
# (recap included), from its standard error and from the report files.
set -uo pipefail

# shellcheck source=tests/e2e/cases.sh
source "$(dirname "$0")/cases.sh" "$@"
CASE=${1:?usage: tmux_wizard_e2e.sh CASE TQR_CONNECT FAKE_SL}
TQR=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
FAKE_SL=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
SRC_DIR=$(cd "$(dirname "$0")/../.." && pwd)  # the schema and its validator

[[ $(id -u) -eq 0 ]] || { echo "skip: needs root for ip netns"; exit 77; }
command -v ip >/dev/null 2>&1 || { echo "skip: no ip command"; exit 77; }

# shellcheck source=tests/e2e/netns.sh
source "$(dirname "$0")/netns.sh"
wait_limit=20
# shellcheck source=tests/support/tmux.sh
source "$(dirname "$0")/../support/tmux.sh"

TMP=$dir
chmod 755 "$TMP"
FAKE_PID=""

cleanup() {
  t kill-server >/dev/null 2>&1
  if [[ -n $FAKE_PID ]]; then kill "$FAKE_PID" 2>/dev/null; wait "$FAKE_PID" 2>/dev/null; fi
  drop_ns
  tmux_cleanup
}
trap cleanup EXIT

HOST=sl.e2e.test
ADDR=127.0.0.2
# Unique to this run: any trace of it outside the password field is a leak.
PW="Pw$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')Zq"
HOME_DIR=$TMP/home
REPORTS=$HOME_DIR/TELQAR-Reports
# Every screen a check saw, for the password check.
screens_log=$TMP/screens

# After the screen, when a check fails.
fail_details() {
  echo "--- case: $CASE"
  echo "--- stderr of tqr-connect:"
  cat "$TMP/stderr" 2>/dev/null
  echo "--- requests at the fake:"
  cat "$TMP/requests" 2>/dev/null
}

on_screen() { capture; grep -qF -- "$1" <<<"$LAST" || fail "no \"$1\" on screen"; }
not_on_screen() { capture; ! grep -qF -- "$1" <<<"$LAST" || fail "\"$1\" on screen"; }
key() { t send-keys -t tst "$@"; }
type_text() { t send-keys -t tst -l -- "$1"; }

# start_fake SCENARIO [ARGS...]: the fake inside the namespace; it accepts
# company SBODEMO, user manager and $PW.
start_fake() {
  TQR_FAKE_SL_PASSWORD=$PW ip netns exec "$NS" "$FAKE_SL" --addr "$ADDR" --scenario "$1" \
    --name "$HOST" --log "$TMP/requests" "${@:2}" >"$TMP/fake.out" 2>&1 &
  FAKE_PID=$!
  for _ in $(seq 200); do
    grep -q '^ready' "$TMP/fake.out" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "the fake did not start: $(cat "$TMP/fake.out")"
}

# stop_fake: ends the fake and reads what it counted into LOGINS, LOGOUTS,
# OPEN (sessions it still holds).
stop_fake() {
  kill -TERM "$FAKE_PID" 2>/dev/null
  wait "$FAKE_PID" 2>/dev/null
  FAKE_PID=""
  local counts
  ! grep -qE 'Sanitizer|runtime error' "$TMP/fake.out" || fail "the fake: $(cat "$TMP/fake.out")"
  counts=$(grep '^counts ' "$TMP/fake.out") || fail "the fake printed no counts"
  LOGINS=$(sed -E 's/.* logins=([0-9]+).*/\1/' <<<"$counts")
  LOGOUTS=$(sed -E 's/.* logouts=([0-9]+).*/\1/' <<<"$counts")
  OPEN=$(sed -E 's/.* open=([0-9]+).*/\1/' <<<"$counts")
  echo "fake: $counts"
}

requests_matching() { grep -cE -- "$1" "$TMP/requests" 2>/dev/null; }

# start_wizard COLS ROWS ARGS...: tqr-connect in a tmux pane through a small
# wrapper that writes its exit code to $TMP/rc, then keeps the pane open.
# Every byte the pane shows is also recorded in $TMP/raw.
start_wizard() {
  local cols=$1 rows=$2
  shift 2
  mkdir -p "$HOME_DIR"
  {
    echo "cd '$TMP'"
    echo "export HOME='$HOME_DIR' LANG=C.UTF-8 TERM=xterm-256color"
    echo "unset LC_ALL LC_MESSAGES COLORFGBG"
    # A ThreadSanitizer build sleeps 1 s before exiting unless told not to;
    # the timing checks measure the program's own shutdown.
    echo "export TSAN_OPTIONS='${TSAN_OPTIONS:+$TSAN_OPTIONS:}atexit_sleep_ms=0'"
    [[ -n ${SSL_CERT_FILE:-} ]] && echo "export SSL_CERT_FILE='$SSL_CERT_FILE' SSL_CERT_DIR='$TMP/nodir'"
    echo "while [ ! -e '$TMP/go' ]; do sleep 0.02; done"
    # Through a shell that notes its process id in $TMP/pid and becomes
    # tqr-connect (exec keeps the id), for the cases that look at the process.
    printf 'sh -c %q %q ip netns exec %q %q' 'echo $$ >"$0"; exec "$@"' "$TMP/pid" "$NS" "$TQR"
    printf ' %q' "$@"
    echo " 2>'$TMP/stderr'"
    echo "rc=\$?; date +%s.%N >'$TMP/ended'"
    echo "echo \$rc >'$TMP/rc.tmp' && mv '$TMP/rc.tmp' '$TMP/rc'"
    echo "echo WIZARD-ENDED"
    echo "exec sleep 600"
  } >"$TMP/run.sh"
  t new-session -d -s tst -x "$cols" -y "$rows" "sh '$TMP/run.sh'" || fail "tmux did not start"
  t set-option -t tst history-limit 5000 >/dev/null
  t pipe-pane -t tst -o "cat >>'$TMP/raw'" || fail "pipe-pane failed"
  touch "$TMP/go"
}

# wait_exit [SECONDS]: until the wrapper wrote the exit code into RC; MAIN
# is then the whole normal screen with its history (the recap).
wait_exit() {
  local limit=${1:-20}
  local deadline=$((SECONDS + limit))
  while ((SECONDS < deadline)); do
    if [[ -e $TMP/rc ]]; then
      RC=$(cat "$TMP/rc")
      wait_for WIZARD-ENDED 5
      [[ $(t display -p -t tst '#{alternate_on}') == 0 ]] || fail "still on the alternate screen"
      MAIN=$(t capture-pane -p -J -S - -t tst)
      printf '%s\n\f\n' "$MAIN" >>"$TMP/screens"
      echo "exit code $RC"
      return 0
    fi
    sleep 0.1
  done
  fail "tqr-connect still running after ${limit}s"
}

expect_rc() { [[ $RC == "$1" ]] || fail "exit code $RC, want $1"; }
in_main() { grep -qF -- "$1" <<<"$MAIN" || fail "no \"$1\" on the main screen after exit"; }
not_in_main() { ! grep -qF -- "$1" <<<"$MAIN" || fail "\"$1\" on the main screen after exit"; }

# The recap after exit names two report files: they exist, are the only
# files, each 0600, in a folder 0700.
# wait_saved: until both report files are in the folder (small windows may
# not show the report block).
wait_saved() {
  local deadline=$((SECONDS + 10))
  while ((SECONDS < deadline)); do
    (($(find "$REPORTS" -type f \( -name '*.json' -o -name '*.txt' \) 2>/dev/null | wc -l) == 2)) &&
      return 0
    sleep 0.1
  done
  fail "the report files were not saved"
}

expect_reports() {
  local json txt
  json=$(sed -nE 's/^JSON: (.*)$/\1/p' <<<"$MAIN")
  txt=$(sed -nE 's/^(Text|Texto): (.*)$/\2/p' <<<"$MAIN")
  [[ -n $json && -n $txt ]] || fail "the recap lists no report paths"
  [[ $json == "$REPORTS/"*.json && $txt == "$REPORTS/"*.txt ]] ||
    fail "report paths outside $REPORTS: $json $txt"
  [[ -f $json && -s $json && -f $txt && -s $txt ]] || fail "report files missing or empty"
  [[ $(stat -c %a "$REPORTS") == 700 ]] || fail "report folder mode $(stat -c %a "$REPORTS")"
  [[ $(stat -c %a "$json") == 600 && $(stat -c %a "$txt") == 600 ]] || fail "report file modes"
  [[ $(find "$REPORTS" -type f | wc -l) == 2 ]] || fail "files in $REPORTS: $(ls -A "$REPORTS")"
  python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$json" 2>/dev/null ||
    fail "the JSON report does not parse"
  /usr/bin/python3 "$SRC_DIR/tests/support/validate_report.py" \
    "$SRC_DIR/schema/report.schema.json" "$json" || fail "the JSON report does not match the schema"
}

# expect_interrupted_reports: the recap and both report files say the check
# was interrupted, and none of them judges the server as failed.
expect_interrupted_reports() {
  local json txt
  in_main "Result: INTERRUPTED"
  not_in_main "FAILED"
  json=$(sed -nE 's/^JSON: (.*)$/\1/p' <<<"$MAIN")
  txt=$(sed -nE 's/^(Text|Texto): (.*)$/\2/p' <<<"$MAIN")
  python3 - "$json" <<'PY' || fail "the JSON report does not say interrupted"
import json, sys
r = json.load(open(sys.argv[1]))
assert r["verdict"] == "verdict.interrupted", r["verdict"]
assert r["exitCode"] == 1, r["exitCode"]
assert r["discovery"]["interrupted"] is True
assert r["discovery"]["verdict"].startswith("INTERRUPTED: "), r["discovery"]["verdict"]
PY
  grep -qF "Verdict: INTERRUPTED: " "$txt" || fail "the text report does not say interrupted"
  ! grep -qE '\[FAIL\]|not found|Read access: 0 of' "$txt" ||
    fail "the text report judges the server: $(grep -E '\[FAIL\]|not found|Read access: 0 of' "$txt")"
}

# expect_no_reports: nothing written under HOME.
expect_no_reports() {
  [[ -z $(find "$HOME_DIR" -mindepth 1 -print -quit) ]] || fail "files written: $(find "$HOME_DIR")"
}

# The password rule, checked at the end of every case.
expect_no_password() {
  local where
  for where in "$TMP/screens" "$TMP/raw" "$TMP/stderr"; do
    [[ -e $where ]] || continue
    ! grep -qaF -- "$PW" "$where" || fail "the password appears in $(basename "$where")"
  done
  if [[ -d $REPORTS ]]; then
    ! grep -rqaF -- "$PW" "$REPORTS" || fail "the password appears in a report file"
  fi
  [[ ! -s $TMP/stderr ]] || fail "standard error is not empty"
}

fingerprint() { tr -d ' \n' <"$TMP/fp"; }
fp_lower() { fingerprint | tr -d ':' | tr 'A-F' 'a-f'; }

# Welcome, system, server, then the search.
to_search() {
  wait_for "${1:-Press Enter to start.}"
  key Enter
  wait_for "${2:-Which system do you want to test?}"
  key Enter
  wait_for "${3:-Where is your SAP server?}"
  type_text "$HOST"
  key Enter
}

# ThreadSanitizer's runtime starts a thread of its own before main, with no
# signal blocked: a signal sent to the process may land there instead of in
# the program's own watcher, so cases that signal the process skip there.
skip_under_tsan() {
  if grep -qa '__tsan_init' "$TQR"; then echo "skip: ThreadSanitizer build"; exit 77; fi
}

# From a finished search: the fingerprint confirmed, the credentials given,
# and the one Login at the fake (which may hold its answer).
to_login_at_fake() {
  to_cert
  type_text "$(fp_lower)"
  key Enter
  wait_for "Read access check (optional)"
  sign_in SBODEMO manager "$PW"
  wait_for "Signing in once and checking read access"
  for _ in $(seq 100); do
    [[ $(requests_matching '/Login$') -ge 1 ]] && break
    sleep 0.05
  done
  [[ $(requests_matching '/Login$') == 1 ]] || fail "the Login did not reach the fake"
}

# Closes the summary of a run without a sign-in (Q) and checks its end:
# exit 3 (needs attention), both reports, no Login at the fake.
close_without_sign_in() {
  key q
  wait_exit
  expect_rc 3
  expect_reports
  stop_fake
  [[ $LOGINS == 0 ]] || fail "the fake saw $LOGINS Login"
}

# Stops the fake and checks it saw one sign-in, one sign-out and no session
# left open.
stop_fake_one_session() {
  stop_fake
  [[ $LOGINS == 1 && $LOGOUTS == 1 && $OPEN == 0 ]] ||
    fail "the fake saw $LOGINS Login and $LOGOUTS Logout, $OPEN session(s) open; want 1, 1, 0"
}

# The untrusted certificate screen, reached from a finished search.
to_cert() {
  wait_for "Search finished: $HOST"
  on_screen "SAP Service Layer found"
  on_screen "Address to use: https://$HOST:50000/b1s/"
  on_screen "This computer does not recognize"
  key Enter
  wait_for "Confirm the server certificate"
  on_screen "Fingerprint hidden on purpose."
  on_screen "Type the fingerprint:"
  not_on_screen "$(fingerprint | cut -c1-47)"
}

# sign_in COMPANY USER PASSWORD on the credentials screen (focus on company).
sign_in() {
  # Each field's text on screen before its Enter, so that each Enter comes
  # in a read of its own, as a person's does.
  type_text "$1"
  wait_match ": $1([ │]|\$)"
  key Enter
  type_text "$2"
  wait_match ": $2([ │]|\$)"
  key Enter
  type_text "$3"
  wait_for "${4:-Password}"
  # The mask: eight characters whatever the length.
  wait_match '(^|[^•*])(••••••••|\*{8})([^•*]|$)'
  key Enter
}

make_ns 'nameserver 127.0.0.1\n' "$ADDR $HOST\n"
: >"$TMP/screens"

case $CASE in
  all_good)
    # The whole road: fingerprint typed in lower case without colons.
    start_fake healthy --fp-out "$TMP/fp"
    start_wizard 100 30 --lang en
    to_search
    to_cert
    type_text "$(fp_lower)"
    key Enter
    wait_for "Read access check (optional)"
    on_screen "Company database"
    on_screen "SAP user"
    on_screen "Password"
    sign_in SBODEMO manager "$PW"
    wait_for "SAP answers and the checks passed." 30
    on_screen "ALL GOOD"
    on_screen "Certificate confirmed by you (fingerprint)"
    on_screen "Signed in once"
    on_screen "Read access: 7 of 7 checks passed"
    on_screen "Signed out"
    wait_for "Report saved." 10
    on_screen "Folder:"
    on_screen "Files:"
    key Enter
    wait_exit
    expect_rc 0
    in_main "Result: ALL GOOD"
    in_main "TELQAR Ruvidor is a TELQAR trademark. All rights reserved."
    not_in_main "A SAP session may still be open"
    expect_reports
    stop_fake_one_session
    [[ $(requests_matching '^POST /b1s/v[12]/Login$') == 1 ]] || fail "Login requests in the log"
    [[ $(requests_matching '^POST /b1s/v[12]/Logout$') == 1 ]] || fail "Logout requests in the log"
    ;;

  wrong_fingerprint)
    # Bad format, wrong fingerprint, the real one; then Ctrl+N from the
    # certificate screen: no sign-in, NEEDS ATTENTION.
    start_fake healthy --fp-out "$TMP/fp"
    start_wizard 90 30 --lang en
    to_search
    to_cert
    type_text "12ab34"
    key Enter
    wait_for "That does not look like a fingerprint"
    type_text "x"  # kept and named at once; the format error goes
    wait_for "x is not a hex digit"
    wait_gone "That does not look like a fingerprint"
    key -N 10 BSpace
    wrong=$(fp_lower | tr '0-9a-f' '1-9a-f0')
    type_text "$wrong"
    key Enter
    wait_for "That does not match. Nothing was sent."
    key C-r
    wait_for "$(fingerprint | cut -c1-47)"
    on_screen "$(fingerprint | cut -c49-95)"
    key C-r
    wait_gone "$(fingerprint | cut -c1-47)"
    key -N 70 BSpace
    type_text "$(fp_lower)"
    wait_gone "That does not match."
    key Enter
    wait_for "Read access check (optional)"
    key Escape
    wait_for "Confirm the server certificate"
    key C-n
    wait_for "SAP was found, but some checks" 10
    on_screen "NEEDS ATTENTION"
    on_screen "Sign-in not tested"
    wait_for "Report saved." 10
    key q
    wait_exit
    expect_rc 3
    in_main "Result: NEEDS ATTENTION"
    expect_reports
    stop_fake
    [[ $LOGINS == 0 && $LOGOUTS == 0 ]] || fail "the fake saw $LOGINS Login and $LOGOUTS Logout"
    ;;

  wrong_password)
    # A refused sign-in is final: Esc on the sign-in screen does not go back,
    # and Esc on the summary closes the wizard.
    start_fake healthy --fp-out "$TMP/fp" --login-delay 3000
    start_wizard 90 30 --lang en
    to_search
    to_cert
    type_text "$(fingerprint)"
    key Enter
    wait_for "Read access check (optional)"
    sign_in SBODEMO manager "wrong-$PW"
    wait_for "Signing in once and checking read access"
    key Escape
    sleep 0.3
    key C-n
    sleep 0.3
    key Enter
    on_screen "Signing in once and checking read access"
    wait_for "SAP could not be reached, the sign-in" 20
    on_screen "FAILED"
    on_screen "SAP rejected the sign-in: HTTP 401"
    not_on_screen "Read access check (optional)"
    wait_for "Report saved." 10
    key Escape
    wait_exit
    expect_rc 1
    in_main "Result: FAILED"
    not_in_main "A SAP session may still be open"
    expect_reports
    ! grep -qaF -- "wrong-$PW" "$TMP/screens" "$TMP/raw" || fail "the wrong password leaked"
    ! grep -rqaF -- "wrong-$PW" "$REPORTS" || fail "the wrong password is in a report"
    stop_fake
    [[ $LOGINS == 1 && $LOGOUTS == 0 ]] ||
      fail "the fake saw $LOGINS Login and $LOGOUTS Logout; want 1 and 0"
    ;;

  interrupt_login_delayed | interrupt_login_unanswered | interrupt_login_forced)
    # Ctrl+C once the Login has reached the fake, whose answer comes late
    # (3 s) or after the client's time limit (60 s); forced: a second Ctrl+C
    # while that unanswered Login is held.
    delay=3000
    [[ $CASE != interrupt_login_delayed ]] && delay=60000
    start_fake healthy --fp-out "$TMP/fp" --login-delay "$delay"
    start_wizard 90 30 --lang en
    to_search
    to_login_at_fake
    t0=$SECONDS
    key C-c
    if [[ $CASE == interrupt_login_forced ]]; then
      # A second Ctrl+C while the sign-in is held: the whole shutdown ends
      # within the 3 s forced grace (3.5 s with the terminal's own delays).
      wait_for "Press Ctrl+C again"
      forced_at=$(date +%s.%N)
      key C-c
    fi
    wait_exit 20
    echo "ended $((SECONDS - t0)) s after Ctrl+C"
    if [[ $CASE == interrupt_login_forced ]]; then
      took=$(awk -v a="$forced_at" -v b="$(cat "$TMP/ended")" 'BEGIN { printf "%.2f", b - a }')
      echo "ended ${took} s after the second Ctrl+C"
      awk -v t="$took" 'BEGIN { exit !(t <= 3.5) }' ||
        fail "ended ${took} s after the second Ctrl+C, want at most 3.5 s"
    fi
    expect_rc 130
    stop_fake
    [[ $LOGINS == 1 ]] || fail "the fake saw $LOGINS Login"
    warn="A SAP session may still be open."
    if [[ $CASE == interrupt_login_forced ]]; then
      # Cut off before the Login's time limit: no result to sum up, only the
      # warning.
      [[ $OPEN == 1 ]] || fail "the fake holds $OPEN open sessions"
      in_main "$warn"
      not_in_main "Result: "
    else
      # The recap comes first, then the warning when a session may be open.
      in_main "Result: "
      recap_line=$(grep -nF "Result: " <<<"$MAIN" | tail -n 1 | cut -d: -f1)
      warn_line=$(grep -nF "$warn" <<<"$MAIN" | tail -n 1 | cut -d: -f1)
      if [[ $CASE == interrupt_login_delayed ]]; then
        # The Login succeeds within the shutdown's grace time, but no read
        # check ran: the recap and the reports say interrupted, not "0 of 7".
        expect_reports
        expect_interrupted_reports
        # Its session is closed, so no warning.
        [[ $LOGOUTS == 1 && $OPEN == 0 ]] ||
          fail "the fake saw $LOGOUTS Logout and holds $OPEN open session(s); want 1 and 0"
        [[ -z $warn_line ]] || fail "session warning although the session was closed"
      else
        [[ $OPEN == 1 ]] || fail "the fake holds $OPEN open sessions"
        [[ -n $warn_line ]] || fail "an unanswered Login gives no session warning"
        ((warn_line > recap_line)) || fail "the session warning comes before the recap"
      fi
    fi
    ;;

  interrupt_search)
    # Ctrl+C while the search's probes wait for their answers: the search is
    # summed up and saved, and the recap and both reports say it was
    # interrupted, not that nothing was found.
    start_fake healthy --probe-delay 30000
    start_wizard 90 30 --lang en
    to_search
    for _ in $(seq 100); do
      [[ $(requests_matching '^GET /b1s/v[12]/$') -ge 1 ]] && break
      sleep 0.05
    done
    [[ $(requests_matching '^GET /b1s/v[12]/$') -ge 1 ]] || fail "no probe reached the fake"
    on_screen "Looking for SAP on $HOST"
    key C-c
    wait_exit 20
    expect_rc 130
    expect_reports
    expect_interrupted_reports
    stop_fake
    [[ $LOGINS == 0 ]] || fail "the fake saw $LOGINS Login"
    ;;

  http_only)
    # Plain HTTP only: Enter on the search result goes to the summary.
    start_fake http-only
    start_wizard 80 24 --lang en
    to_search
    wait_for "Search finished: $HOST"
    on_screen "Address to use: http://$HOST:50001/b1s/"
    on_screen "This address is not encrypted"
    key Enter
    wait_for "SAP was found, but some checks" 10
    on_screen "Certificate not checked (no encryption)"
    on_screen "Sign-in not tested"
    ! grep -qaF -e "Confirm the server certificate" -e "The certificate is trusted" \
      -e "Read access check" "$TMP/screens" || fail "a certificate or credentials screen was shown"
    wait_saved
    key Enter
    wait_exit
    expect_rc 3
    in_main "Result: NEEDS ATTENTION"
    expect_reports
    stop_fake
    [[ $LOGINS == 0 ]] || fail "the fake saw $LOGINS Login"
    ;;

  close_at_once)
    # Closed the moment the summary shows: the reports are still written in
    # full and listed in the recap.
    start_fake http-only
    start_wizard 80 24 --lang en
    to_search
    wait_for "Search finished: $HOST"
    key Enter
    wait_for "NEEDS ATTENTION" 10
    key Enter
    wait_exit
    expect_rc 3
    in_main "Result: NEEDS ATTENTION"
    expect_reports
    stop_fake
    ;;

  trusted_es_small)
    # Spanish in the smallest supported window, a certificate this computer
    # trusts (no fingerprint asked), language switches on the way, and the
    # sign-in to ALL GOOD.
    export SSL_CERT_FILE=$TMP/ca.pem
    start_fake trusted --ca-out "$SSL_CERT_FILE"
    start_wizard 60 20 --lang es
    # Bodies too tall for 60x20 lose their last lines: wait for titles.
    wait_for "Te damos la bienvenida"
    key F2
    wait_for "Welcome to TELQAR Ruvidor"
    key C-l
    wait_for "Te damos la bienvenida"
    to_search "Te damos la bienvenida" "¿Qué sistema quieres probar?" "¿Dónde está tu servidor SAP?"
    wait_for "Búsqueda terminada: $HOST"
    on_screen "SAP Service Layer encontrado"
    on_screen "Esta computadora confía en el"
    key F2
    wait_for "Search finished: $HOST"
    key F2
    wait_for "Búsqueda terminada: $HOST"
    key Enter
    wait_for "El certificado es de confianza"
    not_on_screen "Escribe la huella digital"
    key Enter
    # The credentials fit 60x20: the window is never asked to grow.
    wait_for "Contraseña"
    not_on_screen "Agranda esta ventana"
    sign_in SBODEMO manager "$PW" "Contraseña"
    wait_for "TODO BIEN" 30
    wait_saved
    key F2
    wait_for "ALL GOOD"
    key F2
    wait_for "TODO BIEN"
    key Enter
    wait_exit
    expect_rc 0
    in_main "Resultado: TODO BIEN"
    in_main "TELQAR Ruvidor es marca de TELQAR. Derechos reservados."
    expect_reports
    stop_fake_one_session
    ;;

  wide_lang_switch)
    # 120x40 with the sidebar: switches on the search, certificate,
    # credentials and summary screens; the fingerprint pasted with spaces
    # and an invisible mark in front; Ctrl+N on the credentials; quits in
    # Spanish after starting in English.
    start_fake healthy --fp-out "$TMP/fp"
    start_wizard 120 40 --lang en
    wait_for "Press Enter to start."
    on_screen "● Welcome"
    to_search
    wait_for "Search finished: $HOST"
    on_screen "● Search"
    key C-l
    wait_for "Búsqueda terminada: $HOST"
    key C-l
    wait_for "Search finished: $HOST"
    key Enter
    wait_for "Confirm the server certificate"
    key F2
    wait_for "Confirma el certificado del servidor"
    on_screen "Escribe la huella digital:"
    t set-buffer -b fp -- $'\u200e'"$(fingerprint | tr ':' ' ')"
    t paste-buffer -p -d -b fp -t tst
    key Enter
    wait_for "Prueba de acceso de lectura"
    key F2
    wait_for "Read access check (optional)"
    key C-n
    wait_for "SAP was found, but some checks" 10
    on_screen "● Summary"
    wait_for "Report saved." 10
    key F2
    wait_for "REQUIERE ATENCIÓN"
    on_screen "Inicio de sesión no probado"
    key F2
    wait_for "NEEDS ATTENTION"
    key F2
    wait_for "REQUIERE ATENCIÓN"
    key q
    wait_exit
    expect_rc 3
    # What follows the wizard speaks the language last chosen in it.
    in_main "Resultado: REQUIERE ATENCIÓN"
    in_main "TELQAR Ruvidor es marca de TELQAR."
    not_in_main "Result: NEEDS ATTENTION"
    expect_reports
    stop_fake
    [[ $LOGINS == 0 ]] || fail "the fake saw $LOGINS Login"
    ;;

  fingerprint_with_label)
    # The fingerprint as administrators mail it, pasted with its label; a
    # letter O typed for a zero is named at once; two fingerprints are named
    # as such, never "does not match".
    start_fake healthy --fp-out "$TMP/fp"
    start_wizard 90 30 --lang en
    to_search
    to_cert
    type_text "2A:4O"
    wait_for "O is not a hex digit: did you mean 0?"
    key -N 5 BSpace
    wait_gone "O is not a hex digit"
    t set-buffer -b fp -- "$(printf 'Huella: %s\nSHA1: %s' "$(fingerprint)" "$(fp_lower | cut -c1-40)")"
    t paste-buffer -p -d -b fp -t tst
    key Enter
    wait_for "That holds more than one fingerprint."
    not_on_screen "That does not match"
    key -N 200 BSpace
    t set-buffer -b fp -- "sha256 Fingerprint=$(fingerprint)"
    t paste-buffer -p -d -b fp -t tst
    key Enter
    wait_for "Read access check (optional)"
    key C-n
    wait_for "SAP was found, but some checks" 10
    on_screen "Certificate confirmed by you (fingerprint)"
    wait_saved
    close_without_sign_in
    ;;

  errors_small)
    # 60x20, the smallest window: each error stays in sight in full with its
    # input line and the keys to go on, until the user acts on it; the
    # summary still says where the reports are.
    start_fake healthy --fp-out "$TMP/fp"
    start_wizard 60 20 --lang en
    to_search "Welcome to TELQAR Ruvidor"
    wait_for "Search finished: $HOST"
    key Enter
    wait_for "Type the fingerprint:"
    type_text "12ab34"
    key Enter
    wait_for "✖"
    on_screen "Type the fingerprint: 12ab34"
    on_screen "Enter: confirm"
    on_screen "Ctrl+N: skip login test"
    not_on_screen "make this window bigger"
    key -N 6 BSpace
    type_text "$(fp_lower | tr '0-9a-f' '1-9a-f0')"
    key Enter
    wait_for "That does not match. Nothing was sent."
    on_screen "as many times as you need"
    on_screen "Type the fingerprint:"
    on_screen "Esc: back"
    key -N 70 BSpace
    type_text "$(fp_lower)"
    wait_gone "That does not match."
    key Enter
    wait_for "Company database"
    key Enter
    key Enter
    key Enter
    wait_for "Fill in the three fields"
    on_screen "Fill in the three fields, or press Ctrl+N to skip"
    on_screen "Password"
    on_screen "Tab: next field"
    not_on_screen "make this window bigger"
    key C-n
    wait_for "Folder:" 10
    on_screen "Files:"
    on_screen "O: open folder"
    close_without_sign_in
    ;;

  credentials_burst)
    # Company, user and password typed ahead with their Enters in one go, as
    # a password manager does: the three fields fill, the last Enter only
    # asks for one of the user's own, which then signs in once.
    start_fake healthy --fp-out "$TMP/fp"
    start_wizard 80 24 --lang en
    to_search
    to_cert
    type_text "$(fp_lower)"
    key Enter
    wait_for "Read access check (optional)"
    type_text "SBODEMO"$'\r'"manager"$'\r'"$PW"$'\r'
    wait_for "Press Enter to sign in."
    on_screen ": SBODEMO"
    on_screen ": manager"
    wait_match '(••••••••|\*{8})'
    [[ $(requests_matching '/Login$') == 0 ]] || fail "the burst's last Enter started the sign-in"
    key Enter
    wait_for "SAP answers and the checks passed." 30
    on_screen "ALL GOOD"
    wait_saved
    key Enter
    wait_exit
    expect_rc 0
    expect_reports
    stop_fake_one_session
    ;;

  sha1_thumbprint)
    # The SHA-1 thumbprint Windows shows, pasted with its label and the
    # invisible mark it copies: it confirms the certificate the server
    # showed, the sign-in is pinned to that certificate's SHA-256, and the
    # summary and both reports say it was confirmed by its SHA-1 thumbprint.
    start_fake healthy --fp-out "$TMP/fp" --sha1-out "$TMP/sha1"
    start_wizard 100 30 --lang en
    to_search
    to_cert
    thumb=$(tr -d '\n' <"$TMP/sha1" | tr 'A-F' 'a-f' | sed -E 's/(..)/\1 /g; s/ $//')
    t set-buffer -b fp -- "Thumbprint: "$'\u200e'"$thumb"
    t paste-buffer -p -d -b fp -t tst
    key Enter
    wait_for "Read access check (optional)"
    sign_in SBODEMO manager "$PW"
    wait_for "SAP answers and the checks passed." 30
    on_screen "Certificate confirmed by you (SHA-1 thumbprint)"
    wait_saved
    key Enter
    wait_exit
    expect_rc 0
    expect_reports
    json=$(sed -nE 's/^JSON: (.*)$/\1/p' <<<"$MAIN")
    txt=$(sed -nE 's/^Text: (.*)$/\1/p' <<<"$MAIN")
    python3 - "$json" "$(fingerprint)" <<'PY' || fail "the JSON report does not hold the SHA-1 confirmation and the pin"
import json, sys
r = json.load(open(sys.argv[1]))
rec = r["discovery"]["recommended"]
assert r["certificateConfirmedWith"] == "sha1-thumbprint", r.get("certificateConfirmedWith")
assert rec["pinSha256"] == sys.argv[2], rec.get("pinSha256")
assert rec["certTrust"].startswith("pinned"), rec["certTrust"]
PY
    grep -qF "Certificate confirmed by you (SHA-1 thumbprint)" "$txt" ||
      fail "the text report does not say the SHA-1 thumbprint confirmed the certificate"
    stop_fake_one_session
    ;;

  signin_es_80x24)
    # Spanish at 80x24 with a certificate to confirm: the errors in full,
    # then the fingerprint, the sign-in and ALL GOOD with its reports.
    start_fake healthy --fp-out "$TMP/fp"
    start_wizard 80 24 --lang es
    to_search "Te damos la bienvenida" "¿Qué sistema quieres probar?" "¿Dónde está tu servidor SAP?"
    wait_for "Búsqueda terminada: $HOST"
    key Enter
    wait_for "Escribe la huella digital:"
    type_text "12ab34"
    key Enter
    wait_for "✖"
    not_on_screen "Agranda esta ventana"
    on_screen "Escribe la huella digital:"
    on_screen "Enter: confirmar"
    key -N 6 BSpace
    type_text "$(fp_lower)"
    key Enter
    wait_for "Prueba de acceso de lectura"
    sign_in SBODEMO manager "$PW" "Contraseña"
    wait_for "TODO BIEN" 30
    wait_for "Carpeta:" 10
    on_screen "Archivos:"
    key Enter
    wait_exit
    expect_rc 0
    in_main "Resultado: TODO BIEN"
    expect_reports
    stop_fake_one_session
    ;;

  terminate_on_summary)
    # A termination request (kill) is an interruption: the recap, then the
    # interrupted exit code; no error.
    skip_under_tsan
    start_fake http-only
    start_wizard 80 24 --lang en
    to_search
    wait_for "Search finished: $HOST"
    key Enter
    wait_for "NEEDS ATTENTION" 10
    wait_saved
    kill -TERM "$(cat "$TMP/pid")"
    wait_exit
    expect_rc 130
    in_main "Result: NEEDS ATTENTION"
    not_in_main "error:"
    expect_reports
    stop_fake
    ;;

  hangup_during_sign_out)
    # A closed terminal window sends SIGHUP more than once. The first, during
    # the sign-in, winds it down as Ctrl+C does; the second ends the loop as
    # a second Ctrl+C; one more while the shutdown waits for the sign-out
    # must not end the process: the session is closed, the recap printed.
    skip_under_tsan
    start_fake healthy --fp-out "$TMP/fp" --login-delay 1000
    start_wizard 90 30 --lang en
    to_search
    to_login_at_fake
    pid=$(cat "$TMP/pid")
    kill -HUP "$pid"
    wait_for "Press Ctrl+C again"
    kill -HUP "$pid"
    for _ in $(seq 100); do
      [[ $(t display -p -t tst '#{alternate_on}') == 0 ]] && break
      sleep 0.02
    done
    kill -HUP "$pid" 2>/dev/null || fail "tqr-connect ended before the shutdown's wait"
    wait_exit 20
    expect_rc 130
    in_main "Result: "
    not_in_main "A SAP session may still be open"
    stop_fake_one_session
    ;;

  stop_and_continue)
    # Stopped from outside (kill -TSTP) on the credentials screen: the
    # terminal is handed back as it was. The shell then sets its own modes
    # (stty sane, echo on); continued, the wizard is raw and on its screen
    # again, so a password typed after that is not echoed.
    start_fake healthy --fp-out "$TMP/fp"
    start_wizard 90 30 --lang en
    to_search
    to_cert
    type_text "$(fp_lower)"
    key Enter
    wait_for "Read access check (optional)"
    pid=$(cat "$TMP/pid")
    tty=$(t display -p -t tst '#{pane_tty}')
    kill -TSTP "$pid"
    for _ in $(seq 100); do
      [[ $(t display -p -t tst '#{alternate_on}') == 0 ]] && break
      sleep 0.02
    done
    [[ $(t display -p -t tst '#{alternate_on}') == 0 ]] || fail "stopped on the alternate screen"
    stty -a <"$tty" | grep -qE '(^| )icanon( |$)' || fail "stopped with the terminal raw"
    stty sane <"$tty"
    kill -CONT "$pid"
    for _ in $(seq 100); do
      [[ $(t display -p -t tst '#{alternate_on}') == 1 ]] && break
      sleep 0.02
    done
    [[ $(t display -p -t tst '#{alternate_on}') == 1 ]] || fail "continued on the main screen"
    wait_for "Read access check (optional)"
    stty -a <"$tty" | grep -qE '(^| )-echo( |$)' || fail "continued with echo on"
    type_text SBODEMO
    wait_match ": SBODEMO([ │]|\$)"
    key Enter
    type_text manager
    wait_match ": manager([ │]|\$)"
    key Enter
    type_text "$PW"
    wait_match '(^|[^•*])(••••••••|\*{8})([^•*]|$)'
    not_on_screen "$PW"
    key C-c
    wait_exit
    expect_rc 130
    stop_fake
    [[ $LOGINS == 0 ]] || fail "the fake saw $LOGINS Login"
    ;;

  memory_after_sign_in)
    # A core dump of the wizard on its summary, after a sign-in, holds the
    # password nowhere: not in the Login request libcurl built and freed, not
    # in what the inputs and the engine freed on the way.
    command -v gcore >/dev/null 2>&1 || { echo "skip: no gcore (gdb)"; exit 77; }
    # A sanitizer's runtime keeps freed blocks apart and maps terabytes of
    # shadow: no core of it says anything about the product.
    if grep -qaE '__(asan|tsan)_init' "$TQR"; then echo "skip: sanitizer build"; exit 77; fi
    start_fake healthy --fp-out "$TMP/fp"
    start_wizard 100 30 --lang en
    to_search
    to_cert
    type_text "$(fp_lower)"
    key Enter
    wait_for "Read access check (optional)"
    sign_in SBODEMO manager "$PW"
    wait_for "SAP answers and the checks passed." 30
    wait_for "Report saved." 10
    pid=$(cat "$TMP/pid")
    gcore -o "$TMP/core" "$pid" >"$TMP/gcore.out" 2>&1 || fail "gcore failed: $(cat "$TMP/gcore.out")"
    [[ -s $TMP/core.$pid ]] || fail "no core written: $(cat "$TMP/gcore.out")"
    hits=$(grep -caF -- "$PW" "$TMP/core.$pid")
    if ((hits > 0)); then
      grep -aoE -- ".{0,60}$PW.{0,20}" "$TMP/core.$pid" | head -n 5 | cat -v
      fail "the password is in the core dump ($hits lines)"
    fi
    rm -f "$TMP/core.$pid"
    key Enter
    wait_exit
    expect_rc 0
    expect_reports
    stop_fake
    [[ $LOGINS == 1 && $LOGOUTS == 1 ]] || fail "the fake saw $LOGINS Login and $LOGOUTS Logout"
    ;;

  *)
    echo "unknown case $CASE"
    exit 2
    ;;
esac

expect_no_password
echo "ok: $CASE"
