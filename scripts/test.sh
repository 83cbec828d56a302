#!/usr/bin/env bash
# Installs what is missing, then builds and runs the tests, in parts:
#   format   clang-format over every C++ file (scripts/check-format.sh)
#   build    the normal build, linked as the product is (benchmarks compiled)
#   asan     AddressSanitizer+UBSan build
#   tsan     ThreadSanitizer build
#   fuzz     every fuzz target for a few seconds (scripts/fuzz.sh)
#   windows  the Windows build, its tests under Wine (scripts/windows.sh)
# With no argument it runs them all, in that order (.ci/run does); name parts
# to run only those:
#   bash scripts/test.sh build        # the unit and end-to-end tests alone
# Warnings in our code fail the build. Each part prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
all=(format build asan tsan fuzz windows)
parts=("$@")
[ $# -gt 0 ] || parts=("${all[@]}")
for part in "${parts[@]}"; do
  if [[ " ${all[*]} " != *" $part "* ]]; then
    echo "test.sh: unknown part \"$part\" (parts: ${all[*]})" >&2
    exit 2
  fi
done
bash scripts/setup.sh
jobs=$(nproc)

# timed NAME CMD...: runs one part and prints how long it took.
timed() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "=== $name took $((SECONDS - start)) s" >&2
}

# The static libcurl the Linux builds link (cached outside the repository),
# made the first time a part needs it.
curl_prefix=""
need_curl() {
  [ -n "$curl_prefix" ] && return
  local start=$SECONDS
  curl_prefix=$(bash scripts/curl-deps.sh | tail -n 1)
  echo "=== curl took $((SECONDS - start)) s" >&2
}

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

# Sanitizer builds unoptimised with line tables only: half the compile time
# of -O1, and the tests stay quick enough.
san=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O0" -DTQR_BUILD_BENCH=OFF)

for part in "${parts[@]}"; do
  case $part in
    format) timed format bash scripts/check-format.sh ;;
    build)
      need_curl
      timed build build_and_test build -- -DTQR_CURL_PREFIX="$curl_prefix" -DTQR_STATIC_LINK=ON
      ;;
    asan)
      need_curl
      timed build-asan build_and_test build-asan -- -DTQR_SANITIZE=address "${san[@]}" \
        -DTQR_CURL_PREFIX="$curl_prefix"
      ;;
    tsan)
      need_curl
      timed build-tsan build_and_test build-tsan "${tsan_runner[@]}" -- -DTQR_SANITIZE=thread \
        "${san[@]}" -DTQR_CURL_PREFIX="$curl_prefix"
      ;;
    # Fuzz targets (clang 16, libFuzzer): a few seconds each from the checked-in corpus.
    fuzz) timed fuzz bash scripts/fuzz.sh ;;
    # tqr-connect.exe cross-built, its tests under Wine (dependencies cached).
    windows) timed windows bash scripts/windows.sh ;;
  esac
done
