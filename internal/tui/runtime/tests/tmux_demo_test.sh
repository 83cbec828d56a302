#!/usr/bin/env bash
# Drives the runtime demo in a real terminal (tmux): a lone Esc, F2 in both
# forms, shift+tab, typed UTF-8, a bracketed paste with a line break, a
# resize and Ctrl+C; then checks that the terminal was restored: same stty
# settings, main screen back, cursor shown, bracketed paste off.
#
#   tmux_demo_test.sh <path to tqr_tui_demo>
# Exit 0 on success, 77 when tmux is missing (CTest: skipped), 1 on failure.
# Waits poll the screen with generous time-outs, so a loaded machine only
# makes it slower.
set -euo pipefail

demo=${1:?usage: tmux_demo_test.sh <demo binary>}
demo=$(cd "$(dirname "$demo")" && pwd)/$(basename "$demo")
# shellcheck source=tests/support/tmux.sh
. "$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)/tests/support/tmux.sh"
cleanup() {
  tmux_cleanup
}
trap cleanup EXIT

cat >"$dir/run.sh" <<EOF
cd "$dir"
stty -a | sed -E 's/rows [0-9]+; columns [0-9]+;//' > stty.before
echo BEFORE-DEMO
"$demo"
echo \$? > rc
stty -a | sed -E 's/rows [0-9]+; columns [0-9]+;//' > stty.after
echo DEMO-ENDED
head -n 1 | cat -v > pasted
echo PASTE-READ
sleep 600
EOF

t new-session -d -s tst -x 80 -y 24 "sh $dir/run.sh"
wait_for "size: 80x24"

t send-keys -t tst Escape
wait_for "last: esc"
t send-keys -t tst F2
wait_for "last: f2"
t send-keys -t tst BTab
wait_for "last: shift+tab"
t send-keys -t tst -H 1b 5b 31 32 7e   # F2 in its other form, ESC [ 1 2 ~
wait_for "keys: esc f2 shift+tab f2"

t send-keys -t tst -l "héllo 漢字"
wait_for "input: héllo 漢字"

printf 'alpha\nbeta' >"$dir/paste.txt"
t load-buffer -b p "$dir/paste.txt"
t paste-buffer -p -b p -t tst
wait_for "paste: [alpha|beta] 2 lines"
wait_for "input: héllo 漢字alpha beta"

t resize-window -t tst -x 100 -y 30
wait_for "size: 100x30"

t send-keys -t tst C-c
wait_for "DEMO-ENDED"

[ "$(cat "$dir/rc")" = 0 ] || fail "demo exit code $(cat "$dir/rc")"
diff -u "$dir/stty.before" "$dir/stty.after" || fail "stty settings changed"
[ "$(t display -p -t tst '#{alternate_on}')" = 0 ] || fail "still on the alternate screen"
[ "$(t display -p -t tst '#{cursor_flag}')" = 1 ] || fail "cursor still hidden"
screen=$(t capture-pane -p -t tst)
grep -qF "BEFORE-DEMO" <<<"$screen" || fail "main screen not back"
if grep -qF "Runtime demo" <<<"$screen"; then fail "demo frame left on the main screen"; fi

# With bracketed paste still on, the shell's read would get the markers.
t paste-buffer -p -b p -t tst
t send-keys -t tst Enter
wait_for "PASTE-READ"
if grep -qF "[200~" "$dir/pasted"; then fail "bracketed paste still on: $(cat "$dir/pasted")"; fi
grep -qF "alpha" "$dir/pasted" || fail "paste not read back: $(cat "$dir/pasted")"

echo "tmux demo test passed"
