#!/usr/bin/env bash
# What the shipped Windows executable is, checked by CTest in the Windows
# build:
#   wine_exe.sh CASE TQR_CONNECT_EXE OBJDUMP WINEPREFIX LICENSES
# OBJDUMP is MinGW's objdump; LICENSES the copyright files of the dependency
# prefix. Exit 0 passes, anything else fails.
set -u

# shellcheck source=tests/e2e/cases.sh
source "$(dirname "$0")/cases.sh" "$@"
CASE=$1
EXE=$2
OBJDUMP=$3
export WINEPREFIX=$4 WINEDEBUG=-all
LICENSES=$5

TMP=$(mktemp -d /tmp/tqr-wine-exe.XXXXXX)
NS=""
IN_NS=()
cleanup() {
  [[ $CASE == wine_* ]] && "${IN_NS[@]}" wineserver -k 2>/dev/null
  [[ -n $NS ]] && ip netns del "$NS" 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT

FAILED=0
fail() { echo "FAIL: $*"; FAILED=1; }

case $CASE in
  win_imports)
    # Windows takes a known DLL from System32 whatever lies beside the
    # program; any other DLL the loader would look for in the program's
    # folder first (often Downloads). Only known DLLs are imported; CRYPT32
    # and bcrypt are delay-loaded, after main limited the search to System32.
    "$OBJDUMP" -p "$EXE" >"$TMP/pe" || fail "objdump -p failed"
    known='^(kernel32|msvcrt|advapi32|user32|gdi32|ws2_32|ole32|oleaut32|shell32|shlwapi|rpcrt4|sechost|combase|imm32|normaliz|nsi|psapi|setupapi|wldap32)\.dll$'
    awk '/^The Import Tables/ { on = 1 } /^The Delay Import/ { on = 0 }
         on && /DLL Name:/ { print tolower($3) }' "$TMP/pe" >"$TMP/imports"
    [[ -s $TMP/imports ]] || fail "no import table found"
    grep -q '^kernel32.dll$' "$TMP/imports" || fail "kernel32.dll not among the imports"
    while read -r dll; do
      [[ $dll =~ $known ]] || fail "imported at start-up, not a known DLL: $dll"
    done <"$TMP/imports"
    # The delay-load descriptors name their DLLs as plain strings.
    for dll in crypt32.dll bcrypt.dll; do
      grep -qiaF "$dll" "$EXE" || fail "$dll is not delay-loaded"
    done
    [[ $FAILED -ne 0 ]] && cat "$TMP/imports"
    ;;
  win_resources)
    # The manifest (resource type 24) and the version information (type 16)
    # a Properties dialog reads.
    "$OBJDUMP" -s -j .rsrc "$EXE" >"$TMP/rsrc" 2>&1 || fail "no resource section"
    # objdump's dump: " ADDRESS", 35 columns of hex, two spaces, the bytes
    # as text; the text columns joined give the resources' text.
    text=$(awk '/^ [0-9a-f]+ / { print substr($0, index(substr($0, 2), " ") + 39) }' "$TMP/rsrc" |
      tr -d '\n')
    for want in 'activeCodePage' 'UTF-8</activeCodePage>' 'longPathAware' \
      '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' 'asInvoker'; do
      [[ $text == *"$want"* ]] || fail "manifest has no $want"
    done
    # Version strings are UTF-16: "P.r.o.d.u.c.t.N.a.m.e" in the dump.
    for want in VS_VERSION_INFO ProductName FileVersion OriginalFilename; do
      spaced=$(sed 's/./&./g; s/\.$//' <<<"$want")
      [[ $text == *"$spaced"* ]] || fail "version information has no $want"
    done
    ;;
  wine_args_as_typed)
    # Typed on a Windows command line, neither is a valid server name; read
    # through the ANSI code page they became 127.0.44.1 and Omega.test. With
    # root and `ip netns`, in a network namespace of its own: a regression
    # would look Omega.test up.
    wineserver -k 2>/dev/null
    if [[ $(id -u) -eq 0 ]] && ip netns add "tqr-wine-exe-$$" 2>/dev/null; then
      NS=tqr-wine-exe-$$
      ip -n "$NS" link set lo up
      IN_NS=(ip netns exec "$NS")
    fi
    # Wine reads the Unix arguments in the locale's character set.
    export LC_ALL=C.UTF-8
    for host in '127.0.44.１' 'Ωmega.test'; do
      "${IN_NS[@]}" wine "$EXE" --lang en --no-tui --host "$host" </dev/null >"$TMP/out" 2>"$TMP/err"
      rc=$?
      [[ $rc -eq 2 ]] || fail "--host $host: exit code $rc, want 2"
      grep -q 'The server name is not valid' "$TMP/err" || fail "--host $host: $(cat "$TMP/err")"
    done
    ;;
  win_licenses)
    # Every licence text the shipped copyright files point to ships too.
    bash "$(dirname "$0")/../../scripts/ship-licenses.sh" "$LICENSES" "$TMP/licenses" ||
      fail "ship-licenses.sh failed"
    refs=$(grep -ho '/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+]' "$LICENSES"/*.txt |
      sed 's|.*/||' | sort -u)
    [[ -n $refs ]] || fail "no licence text named"
    for name in $refs Apache-2.0 GPL-3; do
      [[ -s $TMP/licenses/common-licenses/$name.txt ]] || fail "common-licenses/$name.txt missing"
    done
    grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$TMP/licenses/gcc-runtime.txt" ||
      fail "the GCC Runtime Library Exception is not shipped"
    ;;
  *)
    echo "unknown case $CASE"
    exit 2
    ;;
esac
if [[ $FAILED -ne 0 ]]; then
  exit 1
fi
echo "ok: $CASE"
