#!/usr/bin/env bash
# The wizard in a real terminal (tmux), closed the moment its summary
# appears: Enter on the finished search and Enter again arrive together, so
# the loop ends while the report save has only just started. Both report
# files must still be written whole (0600, in a 0700 folder) and be listed in
# the recap, and the exit code is the summary's (3, plain HTTP only).
#
# The server is tqr-fake-sl's http-only scenario on 127.0.0.2, reached by a
# name from the hosts file of a network namespace of its own, so no lookup or
# connection leaves it.
#
#   tmux_close_test.sh <tqr-connect> <tqr-fake-sl>
# Exit 0 on success, 77 when tmux, root or `ip netns` is missing (CTest:
# skipped), 1 on failure.
set -euo pipefail

bin=${1:?usage: tmux_close_test.sh <tqr-connect> <tqr-fake-sl>}
fake=${2:?usage: tmux_close_test.sh <tqr-connect> <tqr-fake-sl>}
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
fake=$(cd "$(dirname "$fake")" && pwd)/$(basename "$fake")
[[ $(id -u) -eq 0 ]] || { echo "needs root for ip netns: skipped"; exit 77; }
command -v ip >/dev/null 2>&1 || { echo "no ip command: skipped"; exit 77; }

# shellcheck source=tests/support/tmux.sh
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$src/tests/support/tmux.sh"
ns="tqrclose-$$-$RANDOM"
fake_pid=""
cleanup() {
  if [[ -n $fake_pid ]]; then kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fi
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "/etc/netns/$ns"
  tmux_cleanup
}
trap cleanup EXIT

ip netns add "$ns" 2>/dev/null || { echo "ip netns add failed: skipped"; exit 77; }
mkdir -p "/etc/netns/$ns"
printf '127.0.0.1 localhost\n::1 localhost\n127.0.0.2 sl.e2e.test\n' >"/etc/netns/$ns/hosts"
printf 'nameserver 127.0.0.1\n' >"/etc/netns/$ns/resolv.conf"
ip netns exec "$ns" ip link set lo up || { echo "cannot bring lo up: skipped"; exit 77; }

ip netns exec "$ns" "$fake" --addr 127.0.0.2 --scenario http-only >"$dir/fsl" 2>&1 &
fake_pid=$!
for _ in $(seq 200); do
  grep -q ready "$dir/fsl" 2>/dev/null && break
  sleep 0.05
done
grep -q ready "$dir/fsl" || { cat "$dir/fsl"; fail "tqr-fake-sl did not start"; }

# HOME is a fresh folder: the reports land in it and nowhere else.
cat >"$dir/run.sh" <<EOS
cd "$dir"
export HOME="$dir/home" LANG=C.UTF-8 LC_ALL= TERM=xterm-256color
mkdir -p "\$HOME"
"$bin" --lang en
echo \$? > rc
echo WIZARD-ENDED
sleep 600
EOS

t new-session -d -s tst -x 80 -y 24 "ip netns exec $ns sh $dir/run.sh"
wait_for "Press Enter to start."
t send-keys -t tst Enter
wait_for "Which system do you want to test?"
t send-keys -t tst Enter
wait_for "Where is your SAP server?"
t send-keys -t tst -l "sl.e2e.test"
t send-keys -t tst Enter
wait_for "SAP Service Layer found"
wait_for "Press Enter to continue."
# Into the summary and out of it in one go.
t send-keys -t tst Enter Enter
wait_for "WIZARD-ENDED" 30

rc=$(cat "$dir/rc")
[[ $rc == 3 ]] || fail "exit code $rc, want 3"
screen=$(t capture-pane -p -J -S - -t tst)
json=$(sed -n 's/^JSON: //p' <<<"$screen")
txt=$(sed -n 's/^Text: //p' <<<"$screen")
grep -qxF "Result: NEEDS ATTENTION" <<<"$screen" || fail "no verdict in the recap"
[[ -n $json && -n $txt ]] || fail "the recap lists no report paths"
reports="$dir/home/TELQAR-Reports"
[[ $(dirname "$json") == "$reports" && $(dirname "$txt") == "$reports" ]] ||
  fail "reports outside $reports: $json $txt"
[[ $(stat -c %a "$reports") == 700 ]] || fail "report folder mode $(stat -c %a "$reports")"
for f in "$json" "$txt"; do
  [[ -f $f ]] || fail "$f missing"
  [[ $(stat -c %a "$f") == 600 ]] || fail "$f mode $(stat -c %a "$f")"
done
[[ $(ls "$reports" | wc -l) == 2 ]] || fail "not exactly two files: $(ls "$reports")"
# Whole files: the JSON parses and ends with one line feed, names this run's
# verdict; the text report ends with the legal notice.
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["verdict"]=="verdict.attention", d["verdict"]; assert d["discovery"]["host"]=="sl.e2e.test"' "$json" ||
  fail "$json is not a whole report"
[[ $(tail -c 1 "$json" | od -An -c | tr -d ' ') == '\n' ]] || fail "$json does not end with a line feed"
/usr/bin/python3 "$src/tests/support/validate_report.py" "$src/schema/report.schema.json" "$json" ||
  fail "$json does not match the schema"
[[ $(tail -n 1 "$txt") == "TELQAR Ruvidor is a TELQAR trademark. All rights reserved." ]] ||
  fail "$txt does not end with the legal notice"
grep -qF "SAP session" <<<"$screen" && fail "session warning without a sign-in"

echo "tmux close test passed"
