#!/usr/bin/env bash
# Installs what the Windows cross build needs on Debian 12: the MinGW-w64
# toolchain, Wine to run the tests, and the source-package tools with deb-src
# lines of their own (the dependencies are built from Debian's sources).
# Idempotent and silent when everything is already present.
set -euo pipefail

packages=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
  dpkg-dev make perl curl cmake ninja-build nlohmann-json3-dev
)
srcfile=/etc/apt/sources.list.d/tqr-deb-src.sources

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && [ -f "$srcfile" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup-windows: missing packages (${missing[*]}) or $srcfile; run as root" >&2
  exit 1
fi
if [ ! -f "$srcfile" ]; then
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
fi
echo "setup-windows: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >/dev/null
[ ${#missing[@]} -eq 0 ] || apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
