# shellcheck shell=bash
# Sourced by the scripts that build dependencies from Debian's own source
# packages (apt-get source; deb-src lines from scripts/setup.sh).

# libcurl with HTTP(S) over OpenSSL and nothing else: every protocol,
# authentication scheme and compression library the product never uses is
# left out, along with any built-in CA bundle or path (trust is ours to set).
# No Schannel on Windows either: OpenSSL is the one TLS stack we test.
curl_common_flags=(--disable-shared --enable-static --with-openssl --without-schannel
  --without-ca-bundle --without-ca-path --without-ca-fallback
  --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict
  --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp
  --disable-gopher --disable-mqtt --disable-manual --disable-ntlm --disable-kerberos-auth
  --disable-negotiate-auth --disable-alt-svc --disable-hsts --disable-netrc --disable-progress-meter
  --without-zlib --without-brotli --without-zstd --without-libpsl --without-libidn2
  --without-nghttp2 --without-librtmp --without-libssh2 --without-libgsasl)

# Sources are found and fetched through apt alone (apt-cache, apt-get source
# and apt's own downloader), so that apt's sources, proxy and authentication
# settings apply; where apt fails, its own error is shown.

# pick PACKAGE: the newest version of a source package whose files the mirror
# really has: a security index can name a version before its files reach the
# pool, so each version's .dsc is fetched (a few kB) until one answers.
pick() {
  local out v uri tmp
  out=$(apt-cache showsrc "$1" 2>&1) || true
  if ! grep -q '^Version:' <<<"$out"; then
    echo "deps: apt knows no source package $1 (deb-src lines from scripts/setup.sh?):" >&2
    printf '%s\n' "$out" >&2
    return 1
  fi
  tmp=$(mktemp -d)
  for v in $(awk '/^Version:/ {print $2}' <<<"$out" | sort -u -rV); do
    uri=$(apt-get source --print-uris "$1=$v" 2>&1 | awk -F"'" '/\.dsc'"'"'/ {print $2}')
    [ -n "$uri" ] || continue
    if out=$(/usr/lib/apt/apt-helper download-file "$uri" "$tmp/probe.dsc" 2>&1); then
      rm -rf "$tmp"
      echo "$v"
      return 0
    fi
    echo "deps: $1=$v is not on the mirror yet; apt said:" >&2
    grep '^E:' <<<"$out" >&2 || printf '%s\n' "$out" >&2
  done
  rm -rf "$tmp"
  echo "deps: no version of source package $1 can be fetched" >&2
  return 1
}

# fetch_sources DIR PACKAGE=VERSION...: downloads and unpacks the source
# packages into DIR (apt-get source); on failure shows apt's own error.
fetch_sources() {
  local dir=$1 log
  shift
  if ! log=$(cd "$dir" && apt-get source -qq "$@" 2>&1); then
    echo "deps: apt-get source $* failed:" >&2
    printf '%s\n' "$log" | tail -n 20 >&2
    return 1
  fi
}

# cached_prefix CACHE PART...: sets prefix to the folder in CACHE whose name
# is a hash of the PARTs (one a line: the recipe's revision, the toolchain,
# the source versions, the flags). When that prefix was finished before, it
# prints it and ends the script: nothing to build.
cached_prefix() {
  local cache=$1
  shift
  prefix=$cache/$(printf '%s\n' "$@" | sha256sum | cut -c1-16)
  if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
  fi
}

# publish_prefix OUT: marks the prefix built in OUT complete and moves it to
# $prefix (cached_prefix), replacing any unfinished one.
publish_prefix() {
  touch "$1/.complete"
  rm -rf "$prefix"
  mv "$1" "$prefix"
}

# build_curl SRC OUT CONFIGURE_ARGS...: configures the curl sources in SRC
# with CONFIGURE_ARGS (the environment, CC, CPPFLAGS and so on, reaches
# configure too), installs the library and its headers into OUT and curl's
# copyright into OUT/licenses/. A failed configure shows the end of its log.
build_curl() {
  local src=$1 out=$2
  shift 2
  (
    cd "$src" || exit 1
    ./configure "$@" --prefix="$out" >configure.log 2>&1 || { tail -n 30 configure.log >&2; exit 1; }
    make -j"${jobs:-$(nproc)}" -C lib >/dev/null
    make -C lib install >/dev/null
    make -C include install >/dev/null
    mkdir -p "$out/licenses"
    cp debian/copyright "$out/licenses/curl.txt"
  )
}
