#!/usr/bin/env bash
# Installs what the Windows cross build needs on Debian 12 besides
# scripts/setup.sh (which also adds the deb-src lines the dependencies are
# built from): the MinGW-w64 toolchain and Wine to run the tests.
# Idempotent and silent when everything is already present.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"
bash "$(dirname "$0")/setup.sh"
require_packages g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 perl
