#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${FUZZ_SECONDS:-10}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DATS_FUZZ=ON \
  -DATS_TESTS=OFF -DATS_BENCH=OFF -DATS_WERROR=ON >/dev/null
targets=$(cd fuzz && ls *_fuzz.cpp | sed 's/\.cpp$//')
cmake --build build-fuzz -j"$(nproc)" --target $targets
for t in $targets; do
  corpus=build-fuzz/corpus/$t
  mkdir -p "$corpus"
  [ -d fuzz/corpus/$t ] && cp -r fuzz/corpus/$t/. "$corpus"/
  echo "-- $t for ${SECONDS_EACH}s"
  build-fuzz/bin/$t -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" 2>&1 | tail -2
done
