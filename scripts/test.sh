#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three times: a
# normal build linked as the product is (with the benchmarks compiled),
# AddressSanitizer+UBSan, and ThreadSanitizer; then the fuzz targets, and the
# Windows build with its tests under Wine. Warnings in our code fail the
# build. Each part prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

# timed NAME CMD...: runs one part and prints how long it took.
timed() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "=== $name took $((SECONDS - start)) s" >&2
}

timed format bash scripts/check-format.sh
# The static libcurl every build links (cached outside the repository).
start=$SECONDS
curl_prefix=$(bash scripts/curl-deps.sh | tail -n 1)
echo "=== curl took $((SECONDS - start)) s" >&2

# build_and_test DIR [RUNNER...] -- CMAKE_ARGS...
build_and_test() {
  local dir=$1
  shift
  local runner=()
  while [ "$1" != "--" ]; do runner+=("$1"); shift; done
  shift
  echo "=== $dir" >&2
  cmake -S . -B "$dir" -G Ninja -DTQR_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  "${runner[@]}" ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300
}

# ThreadSanitizer cannot map its shadow memory on kernels with large mmap
# randomisation; running without address randomisation avoids that.
tsan_runner=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  tsan_runner=(setarch "$(uname -m)" -R)
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

timed build build_and_test build -- -DTQR_CURL_PREFIX="$curl_prefix" -DTQR_STATIC_LINK=ON
# Sanitizer builds unoptimised with line tables only: half the compile time
# of -O1, and the tests stay quick enough.
san=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O0" -DTQR_BUILD_BENCH=OFF
  -DTQR_CURL_PREFIX="$curl_prefix")
timed build-asan build_and_test build-asan -- -DTQR_SANITIZE=address "${san[@]}"
timed build-tsan build_and_test build-tsan "${tsan_runner[@]}" -- -DTQR_SANITIZE=thread "${san[@]}"
# Fuzz targets (clang 16, libFuzzer): a few seconds each from the checked-in corpus.
timed fuzz bash scripts/fuzz.sh
# tqr-connect.exe cross-built, its tests under Wine (dependencies cached).
timed windows bash scripts/windows.sh
