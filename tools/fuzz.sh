#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${FUZZ_SECONDS:-10}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DATS_FUZZ=ON \
  -DATS_TESTS=OFF -DATS_BENCH=OFF -DATS_WERROR=ON >/dev/null
targets=$(cd fuzz && ls *_fuzz.cpp | sed 's/\.cpp$//')
cmake --build build-fuzz -j"$(nproc)" --target $targets
LOGS=$(mktemp -d)
trap 'rm -rf "$LOGS"' EXIT
fuzz_one() {
  local t=$1 corpus=build-fuzz/corpus/$1
  mkdir -p "$corpus"
  [ -d fuzz/corpus/$t ] && cp -r fuzz/corpus/$t/. "$corpus"/
  if build-fuzz/bin/$t -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" \
    >"$LOGS/$t.log" 2>&1; then
    echo "-- $t for ${SECONDS_EACH}s: $(tail -1 "$LOGS/$t.log")"
  else
    echo "-- $t FAILED:"
    tail -60 "$LOGS/$t.log"
    return 1
  fi
}
# One target per core at a time.
running=0
for t in $targets; do
  fuzz_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n
  running=$((running - 1))
done
