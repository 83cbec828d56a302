#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from .clang-format; run
# `bash scripts/check-format.sh --fix` to apply it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
require_packages clang-format git
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
clang-format --dry-run -Werror "${files[@]}"
