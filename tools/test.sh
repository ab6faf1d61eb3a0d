#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once as the program is
# shipped, once under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
tools/install-deps.sh
JOBS=$(nproc)
# Most tests wait on a peer, a display or a clock, not on the processor.
TEST_JOBS=$((JOBS * 2))
# Repeated builds of the same sources are much faster with ccache, where it is there.
LAUNCHER=()
if command -v ccache >/dev/null; then LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
export QT_QPA_PLATFORM=offscreen
# Each stage says when it began, so a slow run shows where its time went.
stage() { echo "== $* == [$((SECONDS / 60))m$((SECONDS % 60))s]"; }

stage "layers (no folder includes from one above it) and format"
tools/include-graph.sh --quiet
tools/format.sh --check

stage "build (release)"
# Optimised as shipped, without debug information: writing and linking it
# costs this build minutes, and the sanitizer builds carry it for their traces.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DATS_WERROR=ON "${LAUNCHER[@]}" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" >/dev/null
cmake --build build -j"$JOBS"
stage "tests (release)"
SUMMARY=$(mktemp)
trap 'rm -f "$SUMMARY"' EXIT
ctest --test-dir build --output-on-failure -j"$TEST_JOBS" --timeout 300 | tee "$SUMMARY"

stage "build (address and undefined-behaviour sanitizers)"
# Line tables are all a sanitizer's trace needs; full debug information
# would make this build minutes longer.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DATS_SANITIZE=ON -DATS_BENCH=OFF -DATS_WERROR=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="-g1" "${LAUNCHER[@]}" >/dev/null
cmake --build build-asan -j"$JOBS"
stage "tests (sanitizers)"
# Leaks fail the run; only what the libraries under Qt keep is suppressed.
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$ROOT/tools/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$TEST_JOBS" --timeout 600

stage "build (thread sanitizer: the Modbus master, the worker threads and the logging service)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DATS_TSAN=ON -DATS_BENCH=OFF -DATS_WERROR=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="-g1" "${LAUNCHER[@]}" >/dev/null
TSAN_TARGETS=(mbus_tests link_tests log_tests logger_tests)
cmake --build build-tsan -j"$JOBS" --target "${TSAN_TARGETS[@]}"
stage "tests (thread sanitizer)"
# Most of these tests wait on a late or silent peer, so shards of them run side
# by side, as ctest runs the other builds' tests.
TSAN_LOGS=$(mktemp -d)
trap 'rm -f "$SUMMARY"; rm -rf "$TSAN_LOGS"' EXIT
tsan_shard() {  # binary shard-index shard-count
  local log="$TSAN_LOGS/$1.$2.log"
  if GTEST_TOTAL_SHARDS=$3 GTEST_SHARD_INDEX=$2 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    timeout 900 build-tsan/bin/"$1" --gtest_brief=1 >"$log" 2>&1; then
    echo "$1 shard $2/$3: $(grep -E '^\[==========\]' "$log" | tail -1)"
  else
    echo "$1 shard $2/$3 FAILED:"
    cat "$log"
    return 1
  fi
}
export -f tsan_shard
export TSAN_LOGS
for t in "${TSAN_TARGETS[@]}"; do
  shards=1
  case $t in mbus_tests) shards=6 ;; logger_tests) shards=2 ;; esac
  for ((i = 0; i < shards; i++)); do echo "$t $i $shards"; done
done | xargs -P 4 -L 1 bash -c 'tsan_shard "$@"' _

stage "fuzz (bounded)"
tools/fuzz.sh
stage "package (build, lintian, install, use as an ordinary user, purge)"
if [ "$(id -u)" -eq 0 ]; then
  tools/package-test.sh
else
  sudo tools/package-test.sh
fi

TOTAL=$(grep -oE 'tests failed out of [0-9]+' "$SUMMARY" | grep -oE '[0-9]+$' || echo 0)
echo "== all test runs passed =="
echo "${TOTAL} passed, 0 failed"
