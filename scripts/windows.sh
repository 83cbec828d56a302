#!/usr/bin/env bash
# One command for the Windows build: installs what is missing, cross-builds
# the dependencies once (cached, see scripts/windows-deps.sh), builds
# tqr-connect.exe into build-win/ and runs its tests under Wine. The
# executable and the licences of what is linked into it end up in
# build-win/dist/.
#
#   bash scripts/windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-windows.sh
jobs=$(nproc)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

prefix=$(bash scripts/windows-deps.sh | tail -1)

# The Linux fake Service Layer that the end-to-end runs under Wine talk to,
# from a build folder of its own (TQR_HOST_BUILD names another) so that no
# other script's configuration of it is changed.
host=${TQR_HOST_BUILD:-build-host}
[ -f "$host/CMakeCache.txt" ] || cmake -S . -B "$host" -G Ninja -DTQR_WERROR=ON \
  -DTQR_BUILD_TESTS=OFF -DTQR_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$host" -j"$jobs" --target tqr-fake-sl

dir=build-win
# Another dependency prefix voids every library path CMake has cached.
if [ -f "$dir/CMakeCache.txt" ] && ! grep -qxF "TQR_WIN_DEPS:PATH=$prefix" "$dir/CMakeCache.txt"; then
  rm -f "$dir/CMakeCache.txt"
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTQR_WIN_DEPS="$prefix" \
  -DCMAKE_BUILD_TYPE=Release \
  -DTQR_WERROR=ON -DTQR_BUILD_BENCH=OFF -DTQR_HOST_FAKE_SL="$(realpath "$host")/tests/fakesl/tqr-fake-sl" \
  "${launcher[@]}" >/dev/null
# The build's own Wine prefix, made once before any test runs in it (tests
# run in parallel and would otherwise race to create it).
export WINEPREFIX=$PWD/$dir/wineprefix WINEDEBUG=-all
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
cmake --build "$dir" -j"$jobs"

rm -rf "$dir/dist"
mkdir -p "$dir/dist"
cp "$dir/cmd/tqr-connect/tqr-connect.exe" "$dir/dist/"
bash scripts/ship-licenses.sh "$prefix/licenses" "$dir/dist/licenses"
cp "$prefix/VERSIONS" "$dir/dist/licenses/VERSIONS.txt"

status=0
ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300 || status=$?
wineserver -k 2>/dev/null || true
exit $status
