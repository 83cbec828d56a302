#!/usr/bin/env bash
# Instructions per frame of the 120x40 wizard-like screen (View + diff
# render), counted by callgrind: stable from run to run, unlike time.
#
#   bench/tui_frame_callgrind.sh <build dir> [frames]
set -euo pipefail
build=${1:?usage: tui_frame_callgrind.sh <build dir> [frames]}
frames=${2:-100}
bin="$build/bench/tqr_tui_frame_bench"
command -v valgrind >/dev/null || { echo "valgrind not installed" >&2; exit 1; }
[ -x "$bin" ] || { echo "missing $bin (build target tqr_tui_frame_bench)" >&2; exit 1; }

out=$(mktemp)
trap 'rm -f "$out"' EXIT
# Count only inside TqrRenderFrames: start-up and the first full frame are left out.
valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='*TqrRenderFrames*' \
  "$bin" --frames "$frames" >/dev/null 2>&1
total=$(grep -E '^(summary|totals):' "$out" | head -1 | awk '{print $2}')
echo "frames: $frames"
echo "instructions: $total"
echo "instructions per frame: $((total / frames))"
