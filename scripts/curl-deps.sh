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
cached_prefix "$cache" "$recipe_rev" "$(gcc -dumpfullversion)" \
  "$(dpkg-query -W -f='${Version}' libssl-dev)" "${flags[*]}" "$version"

echo "curl-deps: building curl $version into $prefix" >&2
start=$SECONDS
mkdir -p "$cache"
work=$(mktemp -d "$cache/.work-XXXXXX")
trap 'rm -rf "$work"' EXIT
fetch_sources "$work" "curl=$version"
out=$work/prefix
build_curl "$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'curl-*' | head -1)" "$out" "${flags[@]}"
echo "curl=$version" >"$out/VERSIONS"
publish_prefix "$out"
echo "curl-deps: took $((SECONDS - start)) s" >&2
echo "$prefix"
