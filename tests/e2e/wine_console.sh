#!/usr/bin/env bash
# The Windows build in a console of its own under Wine, against the Linux
# tqr-fake-sl: what the console shows, read back from its screen buffer by
# tqr-e2e-console (a pseudo console, no window or display needed), and a
# whole sign-in in the wizard, driven blind by key presses.
#   wine_console.sh CASE TQR_CONNECT_EXE CONSOLE_EXE FAKE_SL WINEPREFIX
# With root and `ip netns`, everything runs in a network namespace of its
# own, as in wine_e2e.sh. Exit 0 passes, anything else fails.
set -u

# shellcheck source=tests/e2e/cases.sh
source "$(dirname "$0")/cases.sh" "$@"
CASE=$1
EXE=$2
CONSOLE=$3
FAKE_SL=$4
export WINEPREFIX=$5 WINEDEBUG=-all
SRC_DIR=$(cd "$(dirname "$0")/../.." && pwd)

TMP=$(mktemp -d /tmp/tqr-wine-console.XXXXXX)
NS=""
IN_NS=()
PEER_PID=""
cleanup() {
  if [[ -n $PEER_PID ]]; then kill "$PEER_PID" 2>/dev/null; wait "$PEER_PID" 2>/dev/null; fi
  "${IN_NS[@]}" wineserver -k 2>/dev/null
  [[ -n $NS ]] && ip netns del "$NS" 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT

# Wine gives the console an OEM code page (437; a Windows in Spanish has
# 850): bytes written to it in UTF-8 would show wrong ("ATENCI├ôN"). Wine
# needs a UTF-8 locale that exists for file names with accents.
export LC_ALL=C.UTF-8
unset LANG LC_MESSAGES SSL_CERT_FILE SSL_CERT_DIR COLORFGBG

FAILED=0
fail() { echo "FAIL: $*"; FAILED=1; }
# has FILE TEXT / lacks FILE TEXT: a fixed text (not a line) in a file.
has() { grep -qF -- "$2" "$1" || fail "$(basename "$1") has no: $2"; }
lacks() { ! grep -qF -- "$2" "$1" || fail "$(basename "$1") has: $2"; }
# UTF-8 read in the console's code page: "ó" as "Ã³" (Windows-1252) or "├│"
# (437, 850).
no_mojibake() { lacks "$1" 'Ã'; lacks "$1" '├'; }

wineserver -k 2>/dev/null
if [[ $(id -u) -eq 0 ]] && ip netns add "tqr-wine-con-$$" 2>/dev/null; then
  NS=tqr-wine-con-$$
  ip -n "$NS" link set lo up
  IN_NS=(ip netns exec "$NS")
fi

# Exists only for this run: anywhere but the password field it is a leak.
PW="Pw$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')Zq"
TQR_FAKE_SL_PASSWORD=$PW "${IN_NS[@]}" "$FAKE_SL" --addr 127.0.0.2 --scenario healthy \
  --fp-out "$TMP/fp" --log "$TMP/requests" >"$TMP/fsl" 2>&1 &
PEER_PID=$!
for _ in $(seq 200); do
  grep -q ready "$TMP/fsl" 2>/dev/null && break
  sleep 0.05
done
grep -q ready "$TMP/fsl" || { echo "fake Service Layer did not start:"; cat "$TMP/fsl"; exit 1; }

# in_console DUMP [helper options...] -- ARGS: tqr-connect in a console of
# its own; RC is its exit code, DUMP what the console shows afterwards.
in_console() {
  local dump=$1
  shift
  "${IN_NS[@]}" wine "$CONSOLE" --dump "Z:$dump" "$@" 2>"$TMP/console.err"
  RC=$?
  [[ -s $TMP/console.err ]] && cat "$TMP/console.err"
}

case $CASE in
  wine_console_spanish)
    # The console shows the Spanish report as written, whatever its code
    # page (the console's bytes used to read "REQUIERE ATENCIÃN").
    in_console "$TMP/screen" --size 220x100 --timeout 60 -- "$EXE" --lang es --no-tui --host 127.0.0.2
    [[ $RC -eq 3 ]] || fail "console: exit code $RC, want 3"
    has "$TMP/screen" 'Veredicto: REQUIERE ATENCIÓN: Se encontró SAP, pero algunas comprobaciones'
    has "$TMP/screen" 'Detalle técnico (sin contraseñas, sin datos de sesión, sin datos del negocio)'
    has "$TMP/screen" '  Versión de TLS: TLS 1.3'
    no_mojibake "$TMP/screen"
    # Standard error too.
    in_console "$TMP/screen-err" --size 200x20 --timeout 30 -- "$EXE" --lang es --no-tui --host 'sl!.test'
    [[ $RC -eq 2 ]] || fail "console, an invalid --host: exit code $RC, want 2"
    has "$TMP/screen-err" 'El nombre del servidor no es válido: usa solo un nombre de host o una dirección IP.'
    # A pipe gets the UTF-8 bytes (the C runtime's CR LF line ends as
    # always), the JSON report among them.
    "${IN_NS[@]}" wine "$EXE" --lang es --no-tui --host 127.0.0.2 </dev/null >"$TMP/out.crlf" 2>/dev/null
    tr -d '\r' <"$TMP/out.crlf" >"$TMP/out"
    grep -qxF 'Veredicto: REQUIERE ATENCIÓN: Se encontró SAP, pero algunas comprobaciones no se completaron o necesitan revisión.' "$TMP/out" ||
      fail "the piped report has no Spanish verdict line in UTF-8"
    grep -q $'\r$' "$TMP/out.crlf" || fail "the piped report lost its CR LF line ends"
    "${IN_NS[@]}" wine "$EXE" --lang es --json --host 127.0.0.2 </dev/null >"$TMP/json" 2>/dev/null
    python3 - "$TMP/json" <<'PY' || fail "the piped JSON report is not UTF-8 JSON with the Spanish verdict"
import json, sys
r = json.loads(open(sys.argv[1], "rb").read().decode("utf-8"))
assert "ATENCIÓN" in r["discovery"]["verdict"], r["discovery"]["verdict"]
PY
    ;;
  wine_wizard_sign_in)
    # One whole sign-in in the wizard, in Spanish, keys typed into the
    # console. Wine's console shows the escape sequences as text, so the
    # helper waits for each screen's words in what the wizard wrote. The
    # user's folder has accents, which the recap shows as they are.
    fp=$(tr -d ' \n:' <"$TMP/fp" | tr 'A-F' 'a-f')
    profile='C:\users\José Peña'
    cat >"$TMP/keys" <<EOF
env USERPROFILE=$profile
wait Presiona Enter para comenzar.
key enter
wait ¿Qué sistema quieres probar?
key enter
wait ¿Dónde está tu servidor SAP?
type 127.0.0.2
wait 127.0.0.2
key enter
wait Búsqueda terminada: 127.0.0.2
key enter
wait Confirma el certificado del servidor
type $fp
wait ${fp:56}
key enter
wait Prueba de acceso de lectura (opcional)
type SBODEMO
wait SBODEMO
key enter
type manager
wait manager
key enter
type $PW
wait ********
key enter
wait SAP responde y las comprobaciones pasaron.
key q
EOF
    reports="$WINEPREFIX/drive_c/users/José Peña/TELQAR-Reports"
    # The profile folder exists, as a user's does.
    rm -rf "$WINEPREFIX/drive_c/users/José Peña"
    mkdir -p "$WINEPREFIX/drive_c/users/José Peña"
    in_console "$TMP/screen" --size 120x40 --timeout 45 --script "Z:$TMP/keys" -- "$EXE" --lang es
    [[ $RC -eq 0 ]] || fail "exit code $RC, want 0"
    # 124: a screen never came or the program ended early (the helper said
    # which above); nothing after it is worth checking.
    [[ $RC -eq 124 || $RC -eq 125 ]] && exit 1
    kill -TERM "$PEER_PID" 2>/dev/null
    wait "$PEER_PID" 2>/dev/null
    PEER_PID=""
    grep -qx 'counts logins=1 logouts=1 opened=1 closed=1 open=0' "$TMP/fsl" ||
      fail "the fake did not see one sign-in and its sign-out: $(grep counts "$TMP/fsl")"
    has "$TMP/requests" 'POST /b1s/v2/Login'
    has "$TMP/requests" 'GET /b1s/v2/Items?$top=1&$select=ItemCode'
    [[ $(tail -1 "$TMP/requests") == 'POST /b1s/v2/Logout' ]] || fail "the last request is not the Logout"
    # The recap, after the wizard left its screen: the console's last lines.
    tail -6 "$TMP/screen" >"$TMP/recap"
    has "$TMP/recap" 'Resultado: TODO BIEN'
    has "$TMP/recap" 'JSON: C:\users\José Peña\TELQAR-Reports\tqr-connect-report-'
    has "$TMP/recap" 'Texto: C:\users\José Peña\TELQAR-Reports\tqr-connect-report-'
    no_mojibake "$TMP/recap"
    lacks "$TMP/screen" "$PW"
    json=$(find "$reports" -name '*.json' 2>/dev/null | head -1)
    txt=$(find "$reports" -name '*.txt' 2>/dev/null | head -1)
    if [[ -z $json || -z $txt ]]; then
      fail "the reports are not in $reports"
    else
      python3 - "$json" <<'PY' || fail "the JSON report does not say ALL GOOD with one sign-in"
import json, sys
r = json.load(open(sys.argv[1], encoding="utf-8"))
assert r["verdict"] == "verdict.ok", r["verdict"]
assert r["exitCode"] == 0, r["exitCode"]
PY
      python3 "$SRC_DIR/tests/support/validate_report.py" "$SRC_DIR/schema/report.schema.json" "$json" ||
        fail "the JSON report does not match the schema"
      has "$txt" 'Veredicto: TODO BIEN'
      ! grep -rqaF -- "$PW" "$reports" || fail "the password is in a report file"
    fi
    ;;
  *)
    echo "unknown case $CASE"
    exit 2
    ;;
esac
if [[ $FAILED -ne 0 ]]; then
  echo "--- exit code: $RC"
  echo "--- console (last lines):"
  tail -20 "$TMP/screen" 2>/dev/null | cut -c1-300
  echo "--- requests at the fake:"
  cat "$TMP/requests" 2>/dev/null
  exit 1
fi
echo "ok: $CASE"
