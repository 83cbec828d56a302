#!/usr/bin/env bash
# Cross-builds the Windows x64 dependencies from Debian's own source packages
# (apt-get source; deb-src lines from scripts/setup.sh) and prints the
# installed prefix on its last line:
#   lib/, include/   static OpenSSL 3, libcurl (OpenSSL backend) and GoogleTest
#   src/fmt, src/utf8proc   sources the build compiles itself
#   json/nlohmann    a link to the host's nlohmann/json headers (header-only)
#   licenses/        the copyright files of what ships inside the executable
# The prefix is cached outside the repository under a key made of the source
# versions, the toolchain and the recipe below, and reused when present.
#
#   prefix=$(bash scripts/windows-deps.sh)   # cache: $TQR_WIN_DEPS_CACHE
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
cache=${TQR_WIN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tqr-connect/mingw-deps}
jobs=${JOBS:-$(nproc)}
triple=x86_64-w64-mingw32
source scripts/deps-common.sh

# OpenSSL compiles three folders into the library: where openssl.cnf is read
# and where engines and provider modules are loaded from. All three must be
# folders only administrators can write to, or anyone could plant a
# configuration or a module that runs inside tqr-connect. Configure, running
# on Linux, takes "C:/..." for a relative path and puts the prefix in front
# of it ("/tqr-connect-deps/C:/..."), so make is given them directly. The
# prefix is a neutral name, installed through DESTDIR.
win_ssl_dir="C:/Program Files/tqr-connect/ssl"
openssl_dirs=(OPENSSLDIR="$win_ssl_dir" ENGINESDIR="$win_ssl_dir/engines-3"
  MODULESDIR="$win_ssl_dir/ossl-modules")
openssl_flags=(mingw64 no-shared no-tests --prefix=/tqr-connect-deps --libdir=lib)
curl_flags=(--host=$triple "${curl_common_flags[@]}")
sources=(openssl curl googletest fmtlib utf8proc)
# The cache key holds this revision, the flags above, the toolchain, the
# source versions and our patches: raise it when the recipe changes in any
# other way.
recipe_rev=2

tool_version=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)

versions=()
for p in "${sources[@]}"; do
  v=$(pick "$p")
  versions+=("$p=$v")
done
# Fixes of our own to Debian's sources, applied by version below.
patches=$(cat scripts/patches/*.patch | sha256sum | cut -c1-16)
cached_prefix "$cache" "$recipe_rev" "$tool_version" "${openssl_flags[*]}" "${openssl_dirs[*]}" \
  "${curl_flags[*]}" "${versions[@]}" "$patches"

echo "windows-deps: building into $prefix (${versions[*]})" >&2
work=$(mktemp -d "$cache/.work-XXXXXX" 2>/dev/null || { mkdir -p "$cache" && mktemp -d "$cache/.work-XXXXXX"; })
trap 'rm -rf "$work"' EXIT
out=$work/prefix
mkdir -p "$out/licenses" "$out/src" "$out/json"
fetch_sources "$work" "${versions[@]}"
srcdir() { find "$work" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -1; }

start=$SECONDS
(
  cd "$(srcdir openssl)"
  CC=$triple-gcc-posix AR=$triple-ar RANLIB=$triple-ranlib RC=$triple-windres \
    ./Configure "${openssl_flags[@]}" >/dev/null
  make -j"$jobs" build_libs "${openssl_dirs[@]}" >/dev/null
  make install_dev DESTDIR="$work/stage" >/dev/null
  cp -a "$work/stage/tqr-connect-deps/." "$out/"
  cp debian/copyright "$out/licenses/openssl.txt"
)
echo "windows-deps: OpenSSL took $((SECONDS - start)) s" >&2

start=$SECONDS
curl_src=$(srcdir curl)
case "$(basename "$curl_src")" in
  curl-7.88.*) patch -s -d "$curl_src" -p1 <"$repo/scripts/patches/curl-7.88-already-connected.patch" ;;
esac
# A static libcrypto needs these for curl's link tests.
CC=$triple-gcc-posix AR=$triple-ar RANLIB=$triple-ranlib \
  CPPFLAGS="-I$out/include" LDFLAGS="-L$out/lib" LIBS="-lws2_32 -lgdi32 -lcrypt32 -lbcrypt" \
  build_curl "$curl_src" "$out" "${curl_flags[@]/--with-openssl/--with-openssl=$out}"
echo "windows-deps: curl took $((SECONDS - start)) s" >&2

start=$SECONDS
gtest_src=$(srcdir googletest)
cmake -S "$gtest_src" -B "$work/gtest-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake" -DCMAKE_INSTALL_PREFIX="$out" \
  -DTQR_WINEPREFIX="$work/unused-wineprefix" >/dev/null
cmake --build "$work/gtest-build" -j"$jobs" >/dev/null
cmake --install "$work/gtest-build" >/dev/null
echo "windows-deps: GoogleTest took $((SECONDS - start)) s" >&2

cp -a "$(srcdir fmtlib)" "$out/src/fmt"
cp "$out/src/fmt/debian/copyright" "$out/licenses/fmt.txt"
cp -a "$(srcdir utf8proc)" "$out/src/utf8proc"
cp "$out/src/utf8proc/debian/copyright" "$out/licenses/utf8proc.txt"
ln -s /usr/include/nlohmann "$out/json/nlohmann"
cp /usr/share/doc/nlohmann-json3-dev/copyright "$out/licenses/nlohmann-json.txt"
# Linked in by -static: the MinGW-w64 runtime with winpthreads, and GCC's
# runtime libraries (libstdc++, libgcc; GCC Runtime Library Exception).
cp /usr/share/doc/mingw-w64-common/copyright "$out/licenses/mingw-w64-runtime.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$out/licenses/gcc-runtime.txt"
printf '%s\n' "${versions[@]}" "mingw-w64=$tool_version" >"$out/VERSIONS"
publish_prefix "$out"
echo "$prefix"
