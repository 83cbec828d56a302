#!/usr/bin/env bash
# Runs the wizard in a real terminal (tmux): it starts on the welcome screen,
# a language switch redraws it, Ctrl+C ends it with exit code 130 and no
# recap, and the terminal is restored: same stty settings, main screen back,
# cursor shown.
#
#   tmux_wizard_test.sh <path to tqr-connect>
# Exit 0 on success, 77 when tmux is missing (CTest: skipped), 1 on failure.
set -euo pipefail

bin=${1:?usage: tmux_wizard_test.sh <tqr-connect binary>}
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
# shellcheck source=tests/support/tmux.sh
. "$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)/tests/support/tmux.sh"
cleanup() {
  tmux_cleanup
}
trap cleanup EXIT

# HOME is a fresh folder: nothing may be written outside it.
cat >"$dir/run.sh" <<EOS
cd "$dir"
export HOME="$dir/home" LANG=C.UTF-8 LC_ALL= TERM=xterm-256color
mkdir -p "\$HOME"
stty -a | sed -E 's/rows [0-9]+; columns [0-9]+;//' > stty.before
echo BEFORE-WIZARD
"$bin" --lang en
echo \$? > rc
stty -a | sed -E 's/rows [0-9]+; columns [0-9]+;//' > stty.after
echo WIZARD-ENDED
sleep 600
EOS

t new-session -d -s tst -x 100 -y 30 "sh $dir/run.sh"
wait_for "Press Enter to start."
wait_for "● Welcome"            # the sidebar of a 100-column window, Unicode icons
wait_for " ES [EN]"
t send-keys -t tst F2
wait_for "[ES] EN"
t send-keys -t tst F2
wait_for " ES [EN]"
[ "$(t display -p -t tst '#{alternate_on}')" = 1 ] || fail "not on the alternate screen"

t send-keys -t tst C-c
wait_for "WIZARD-ENDED"

[ "$(cat "$dir/rc")" = 130 ] || fail "exit code $(cat "$dir/rc"), want 130"
diff -u "$dir/stty.before" "$dir/stty.after" || fail "stty settings changed"
[ "$(t display -p -t tst '#{alternate_on}')" = 0 ] || fail "still on the alternate screen"
[ "$(t display -p -t tst '#{cursor_flag}')" = 1 ] || fail "cursor still hidden"
screen=$(t capture-pane -p -t tst)
grep -qF "BEFORE-WIZARD" <<<"$screen" || fail "main screen not back"
for text in "Result:" "trademark" "Press Enter to close" "SAP session"; do
  if grep -qF "$text" <<<"$screen"; then fail "\"$text\" printed after Ctrl+C on the welcome screen"; fi
done
if grep -qF "Welcome to TELQAR" <<<"$screen"; then fail "wizard frame left on the main screen"; fi
[ -z "$(ls -A "$dir/home")" ] || fail "files written: $(ls -A "$dir/home")"

echo "tmux wizard test passed"
