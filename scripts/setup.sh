#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, with deb-src
# lines of their own for the libraries built from Debian's source packages
# (scripts/curl-deps.sh, scripts/windows-deps.sh). Idempotent and silent when
# everything is already present.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"

packages=(
  g++ cmake ninja-build pkg-config
  libssl-dev openssl libcurl4-openssl-dev curl nlohmann-json3-dev libfmt-dev libutf8proc-dev
  libgtest-dev libgmock-dev libbenchmark-dev python3-jsonschema
  tmux iproute2 valgrind clang-format gdb
  clang-16 libclang-rt-16-dev
  dpkg-dev make
)
srcfile=/etc/apt/sources.list.d/tqr-deb-src.sources

if [ ! -f "$srcfile" ]; then
  need_root "$srcfile"
  cat >"$srcfile" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  # The new source indexes, even when no package is missing.
  apt_update
fi
require_packages "${packages[@]}"
