# shellcheck shell=bash
# Shared by the tmux tests (sourced): a private tmux server in a temporary
# folder, screen polls and a failure that shows the screen. After sourcing,
# `dir` is that folder and `t` runs tmux on its socket; the caller's EXIT trap
# calls tmux_cleanup. The pane under test is named "tst".
#
# A caller may set `wait_limit` (seconds a wait gives up after, 60 unless
# set), `screens_log` (a file that collects every distinct screen a check
# saw) and define `fail_details` (more to print when a check fails).
command -v tmux >/dev/null 2>&1 || { echo "tmux not installed: skipped"; exit 77; }

dir=$(mktemp -d)
sock="$dir/sock"
unset TMUX
t() { tmux -S "$sock" -f /dev/null "$@"; }
wait_limit=${wait_limit:-60}
LAST=""  # the screen the last check saw

# Stops the tmux server and removes the folder.
tmux_cleanup() {
  t kill-server >/dev/null 2>&1 || true
  rm -rf "$dir"
}

fail() {
  echo "FAIL: $*" >&2
  echo "--- screen:" >&2
  t capture-pane -p -t tst >&2 2>/dev/null || true
  if declare -F fail_details >/dev/null; then fail_details >&2; fi
  exit 1
}

# capture: the visible screen into LAST (and, when new, into screens_log).
capture() {
  local s
  s=$(t capture-pane -p -t tst 2>/dev/null) || return 1
  if [[ $s != "$LAST" ]]; then
    if [[ -n ${screens_log:-} ]]; then printf '%s\n\f\n' "$s" >>"$screens_log"; fi
    LAST=$s
  fi
}

screen_has() { capture && grep -qF -- "$1" <<<"$LAST"; }
screen_matches() { capture && grep -qE -- "$1" <<<"$LAST"; }
screen_lacks() { capture && ! grep -qF -- "$1" <<<"$LAST"; }

# wait_until SECONDS CMD...: runs CMD every 0.1 s until it succeeds; fails
# naming CMD when SECONDS pass first.
wait_until() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  while ((SECONDS < deadline)); do
    "$@" && return 0
    sleep 0.1
  done
  fail "after ${limit}s still not: $*"
}

# wait_for TEXT [SECONDS]: until TEXT (a fixed string) is on screen.
wait_for() { wait_until "${2:-$wait_limit}" screen_has "$1"; }
# wait_match REGEX [SECONDS]: until a line on screen matches REGEX.
wait_match() { wait_until "${2:-$wait_limit}" screen_matches "$1"; }
# wait_gone TEXT [SECONDS]: until TEXT has left the screen.
wait_gone() { wait_until "${2:-$wait_limit}" screen_lacks "$1"; }
