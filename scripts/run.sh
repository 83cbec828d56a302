#!/usr/bin/env bash
# Installs what is missing, builds tqr-connect and runs it with the given
# arguments. Build output is kept in build-run/build.log and shown on failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
dir=build-run
mkdir -p "$dir"
curl_prefix=$(bash scripts/curl-deps.sh | tail -n 1)
if ! { cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTQR_BUILD_TESTS=OFF \
         -DTQR_BUILD_BENCH=OFF -DTQR_CURL_PREFIX="$curl_prefix" -DTQR_STATIC_LINK=ON && cmake --build "$dir" --target tqr-connect -j"$(nproc)"; } \
       >"$dir/build.log" 2>&1; then
  cat "$dir/build.log" >&2
  exit 1
fi
exec "$dir/cmd/tqr-connect/tqr-connect" "$@"
