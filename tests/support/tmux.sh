# Shared by the tmux tests (sourced): a private tmux server in a temporary
# folder, a screen poll and a failure that shows the screen. After sourcing,
# `dir` is that folder and `t` runs tmux on its socket; the caller's EXIT trap
# calls tmux_cleanup. The pane under test is named "tst".
command -v tmux >/dev/null 2>&1 || { echo "tmux not installed: skipped"; exit 77; }

dir=$(mktemp -d)
sock="$dir/sock"
unset TMUX
t() { tmux -S "$sock" -f /dev/null "$@"; }

# Stops the tmux server and removes the folder.
tmux_cleanup() {
  t kill-server >/dev/null 2>&1 || true
  rm -rf "$dir"
}

fail() {
  echo "FAIL: $*" >&2
  echo "--- screen:" >&2
  t capture-pane -p -t tst 2>/dev/null >&2 || true
  exit 1
}

# Polls the visible screen until it contains the text (fixed string).
wait_for() {
  local text=$1 limit=${2:-60}
  local deadline=$((SECONDS + limit))
  while ((SECONDS < deadline)); do
    if t capture-pane -p -t tst 2>/dev/null | grep -qF -- "$text"; then return 0; fi
    sleep 0.1
  done
  fail "no \"$text\" on screen after ${limit}s"
}
