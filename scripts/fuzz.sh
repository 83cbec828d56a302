#!/usr/bin/env bash
# Builds the fuzz targets with clang 16 and libFuzzer in build-fuzz/ and runs
# each for a few seconds from its checked-in corpus (fuzz/corpus/<target>/),
# so a crash found once stays found. New inputs go to a scratch folder, never
# into the repository; a crash's input is kept in build-fuzz/artifacts/.
#   FUZZ_SECONDS=60 bash scripts/fuzz.sh     # a longer run by hand
set -euo pipefail
cd "$(dirname "$0")/.."
# clang 16 with libFuzzer, and the libraries every build needs.
bash scripts/setup.sh
seconds=${FUZZ_SECONDS:-3}
dir=build-fuzz

cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTQR_FUZZ=ON -DTQR_BUILD_TESTS=OFF -DTQR_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target fuzzers

mkdir -p "$dir/artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=0
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  bin=$(find "$dir" -type f -name "$name" -perm -u+x | head -n 1)
  if [ -z "$bin" ]; then
    echo "fuzz: no binary for $name" >&2
    failed=1
    continue
  fi
  mkdir -p "$scratch/$name"
  start=$SECONDS
  if ! "$bin" "$scratch/$name" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -artifact_prefix="$dir/artifacts/$name-" -print_final_stats=0 >"$scratch/$name.log" 2>&1; then
    echo "fuzz: $name FAILED (log below; input in $dir/artifacts/)" >&2
    tail -n 40 "$scratch/$name.log" >&2
    failed=1
  fi
  echo "fuzz: $name ran $((SECONDS - start)) s" >&2
done
exit $failed
