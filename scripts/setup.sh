#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, with deb-src
# lines of their own for the libraries built from Debian's source packages
# (scripts/curl-deps.sh, scripts/windows-deps.sh). Idempotent and silent when
# everything is already present.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libssl-dev openssl libcurl4-openssl-dev curl nlohmann-json3-dev libfmt-dev libutf8proc-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  tmux iproute2 valgrind clang-format
  clang-16 libclang-rt-16-dev
  dpkg-dev make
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
  echo "setup: missing packages (${missing[*]}) or $srcfile; run as root" >&2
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
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >/dev/null
[ ${#missing[@]} -eq 0 ] || apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
