#!/usr/bin/env bash
# Installs what the Windows cross build needs on Debian 12 besides
# scripts/setup.sh (which also adds the deb-src lines the dependencies are
# built from): the MinGW-w64 toolchain and Wine to run the tests.
# Idempotent and silent when everything is already present.
set -euo pipefail
bash "$(dirname "$0")/setup.sh"

packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 perl)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup-windows: missing packages (${missing[*]}); run as root" >&2
  exit 1
fi
echo "setup-windows: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >/dev/null
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
