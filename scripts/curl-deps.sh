#!/usr/bin/env bash
# Builds a static libcurl for this machine from Debian's curl source package:
# HTTP(S) over the system's OpenSSL and nothing else (scripts/deps-common.sh).
# Debian's shared libcurl pulls in some thirty libraries for protocols and
# features tqr-connect never uses, and loading them is most of a run's
# start-up time and memory. Prints the installed prefix on its last line; the
# prefix is cached outside the repository under a key made of the source
# version, the compiler and the recipe, and reused when present.
#
#   prefix=$(bash scripts/curl-deps.sh)   # cache: $TQR_CURL_CACHE
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps-common.sh
cache=${TQR_CURL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tqr-connect/curl}
jobs=${JOBS:-$(nproc)}
recipe_rev=1
# Position-independent: the library also goes into the sanitizer builds.
flags=("${curl_common_flags[@]}" --with-pic)

version=$(pick curl)
key=$(printf '%s\n' "$recipe_rev" "$(gcc -dumpfullversion)" \
  "$(dpkg-query -W -f='${Version}' libssl-dev)" "${flags[*]}" "$version" | sha256sum | cut -c1-16)
prefix=$cache/$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

echo "curl-deps: building curl $version into $prefix" >&2
start=$SECONDS
mkdir -p "$cache"
work=$(mktemp -d "$cache/.work-XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq "curl=$version" >/dev/null 2>&1) ||
  { echo "curl-deps: apt-get source curl=$version failed" >&2; exit 1; }
out=$work/prefix
(
  cd "$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'curl-*' | head -1)"
  ./configure "${flags[@]}" --prefix="$out" >"$work/configure.log" 2>&1 ||
    { tail -n 30 "$work/configure.log" >&2; exit 1; }
  make -j"$jobs" -C lib >/dev/null
  make -C lib install >/dev/null
  make -C include install >/dev/null
  mkdir -p "$out/licenses"
  cp debian/copyright "$out/licenses/curl.txt"
)
echo "curl=$version" >"$out/VERSIONS"
touch "$out/.complete"
rm -rf "$prefix"
mv "$out" "$prefix"
echo "curl-deps: took $((SECONDS - start)) s" >&2
echo "$prefix"
