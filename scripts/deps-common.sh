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

# pick PACKAGE: the newest version of a source package whose files the mirror
# really has (a security index can name a version before its files reach the
# pool).
pick() {
  local v uri
  for v in $(apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -u -rV); do
    uri=$(apt-get source --print-uris "$1=$v" 2>/dev/null | awk -F"'" '/\.dsc'"'"'/ {print $2}')
    if [ -n "$uri" ] && curl -sfI -o /dev/null "$uri"; then
      echo "$v"
      return
    fi
  done
  echo "deps: no source package $1 (deb-src lines from scripts/setup.sh?)" >&2
  return 1
}
