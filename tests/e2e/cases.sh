# shellcheck shell=bash
# Sourced first by each end-to-end script, with the script's arguments:
# `SCRIPT --list` prints the script's cases, one a line, and exits. The cases
# are the labels of its top-level `case $CASE in` (two spaces in, several
# joined by " | "), so writing a case there is all it takes:
# tests/e2e/CMakeLists.txt reads the list and makes a CTest entry of each.
if [[ ${1:-} == --list ]]; then
  awk '/^case \$CASE in/ { inside = 1; next }
       /^esac/ { inside = 0 }
       inside && /^  [a-z0-9_]+( \| [a-z0-9_]+)*\)$/ {
         gsub(/[ )]/, ""); n = split($0, names, "|")
         for (i = 1; i <= n; i++) print names[i]
       }' "$0"
  exit 0
fi
