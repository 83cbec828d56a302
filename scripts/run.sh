#!/usr/bin/env bash
# Installs what is missing, builds tqr-connect and runs it with the given
# arguments. Build output is kept in build-run/build.log and shown on failure.
#
# With --demo first, it also builds tqr-fake-sl, a fake Service Layer, starts
# it on a loopback address and runs tqr-connect against it, so the whole
# check can be seen without an SAP server: in a terminal the wizard (type the
# address it prints, then sign in), otherwise the plain-text report. The fake
# stops when tqr-connect ends. Its certificate is self-signed: the wizard
# asks you to confirm it with the fingerprint this script prints.
# TQR_DEMO_SCENARIO names another of its scenarios (tests/fakesl/main.cpp);
# with `trusted` this run alone trusts the test CA the certificate comes from.
#   bash scripts/run.sh --demo             # the wizard
#   bash scripts/run.sh --demo --no-tui    # the plain-text report
set -euo pipefail
cd "$(dirname "$0")/.."
demo=0
if [ "${1:-}" = --demo ]; then
  demo=1
  shift
fi
bash scripts/setup.sh
dir=build-run
mkdir -p "$dir"
targets=(tqr-connect)
[ $demo = 0 ] || targets+=(tqr-fake-sl)
curl_prefix=$(bash scripts/curl-deps.sh | tail -n 1)
if ! { cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTQR_BUILD_TESTS=OFF \
         -DTQR_BUILD_BENCH=OFF -DTQR_CURL_PREFIX="$curl_prefix" -DTQR_STATIC_LINK=ON &&
       cmake --build "$dir" --target "${targets[@]}" -j"$(nproc)"; } >"$dir/build.log" 2>&1; then
  cat "$dir/build.log" >&2
  exit 1
fi
bin=$dir/cmd/tqr-connect/tqr-connect
[ $demo = 1 ] || exec "$bin" "$@"

scenario=${TQR_DEMO_SCENARIO:-healthy}
state=$(mktemp -d)
fake_pid=""
stop_fake() {
  if [ -n "$fake_pid" ]; then
    kill "$fake_pid" 2>/dev/null || true
    wait "$fake_pid" 2>/dev/null || true
  fi
  rm -rf "$state"
}
trap stop_fake EXIT

# The fake's ports are fixed (50000, 50001): the first loopback address
# where they are free.
for n in 2 3 4 5 6 7 8 9; do
  addr=127.0.0.$n
  "$dir/tests/fakesl/tqr-fake-sl" --addr "$addr" --scenario "$scenario" --ca-out "$state/ca.pem" \
    --fp-out "$state/fp" >"$state/fake.log" 2>&1 &
  fake_pid=$!
  deadline=$((SECONDS + 10))
  while kill -0 "$fake_pid" 2>/dev/null && ! grep -q '^ready' "$state/fake.log" &&
    ((SECONDS < deadline)); do
    sleep 0.05
  done
  grep -q '^ready' "$state/fake.log" && break
  kill "$fake_pid" 2>/dev/null || true
  wait "$fake_pid" 2>/dev/null || true
  fake_pid=""
done
if [ -z "$fake_pid" ]; then
  cat "$state/fake.log" >&2
  echo "run.sh: tqr-fake-sl could not listen on 127.0.0.2 to 127.0.0.9" >&2
  exit 1
fi

# The wizard runs when both standard streams are a terminal, unless --no-tui.
wizard=0
if [ -t 0 ] && [ -t 1 ] && [[ " $* " != *" --no-tui "* ]]; then wizard=1; fi
echo "run.sh: tqr-fake-sl, a fake SAP Business One Service Layer, listens on $addr," >&2
echo "  ports $(sed -n 's/^ready [^ ]* //p' "$state/fake.log") (scenario $scenario), until tqr-connect ends." >&2
if [ "$scenario" = trusted ]; then
  # Trusted by this run alone: the test CA replaces the system's roots.
  export SSL_CERT_FILE=$state/ca.pem SSL_CERT_DIR=$state/no-dir
fi
if [ $wizard = 1 ]; then
  echo "  Server to type: $addr" >&2
  if [ "$scenario" != trusted ] && [ -s "$state/fp" ]; then
    echo "  Certificate fingerprint (copy it now, paste it when asked):" >&2
    echo "    $(cat "$state/fp")" >&2
  fi
  echo "  Sign-in: company SBODEMO, user manager, password ${TQR_FAKE_SL_PASSWORD:-1234}" >&2
  read -r -p "Press Enter to start the wizard. " _
fi
status=0
"$bin" --host "$addr" "$@" || status=$?
exit $status
