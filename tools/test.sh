#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once as the program is
# shipped, once under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
tools/install-deps.sh
JOBS=$(nproc)
# Repeated builds of the same sources are much faster with ccache, where it is there.
LAUNCHER=()
if command -v ccache >/dev/null; then LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
export QT_QPA_PLATFORM=offscreen

echo "== layers (no folder includes from one above it) and format =="
tools/include-graph.sh --quiet
tools/format.sh --check

echo "== build (release) =="
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DATS_WERROR=ON "${LAUNCHER[@]}" >/dev/null
cmake --build build -j"$JOBS"
echo "== tests (release) =="
SUMMARY=$(mktemp)
trap 'rm -f "$SUMMARY"' EXIT
ctest --test-dir build --output-on-failure -j"$JOBS" --timeout 300 | tee "$SUMMARY"

echo "== build (address and undefined-behaviour sanitizers) =="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DATS_SANITIZE=ON -DATS_BENCH=OFF -DATS_WERROR=ON \
  "${LAUNCHER[@]}" >/dev/null
cmake --build build-asan -j"$JOBS"
echo "== tests (sanitizers) =="
# Leaks fail the run; only what the libraries under Qt keep is suppressed.
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$ROOT/tools/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$JOBS" --timeout 600

echo "== build (thread sanitizer: the Modbus master, the worker threads and the logging service) =="
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DATS_TSAN=ON -DATS_BENCH=OFF -DATS_WERROR=ON \
  "${LAUNCHER[@]}" >/dev/null
TSAN_TARGETS=(mbus_tests link_tests log_tests logger_tests)
cmake --build build-tsan -j"$JOBS" --target "${TSAN_TARGETS[@]}"
echo "== tests (thread sanitizer) =="
for t in "${TSAN_TARGETS[@]}"; do
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" timeout 900 build-tsan/bin/"$t" --gtest_brief=1
done

echo "== fuzz (bounded) =="
tools/fuzz.sh
echo "== package (build, lintian, install, use as an ordinary user, purge) =="
if [ "$(id -u)" -eq 0 ]; then
  tools/package-test.sh
else
  sudo tools/package-test.sh
fi

TOTAL=$(grep -oE 'tests failed out of [0-9]+' "$SUMMARY" | grep -oE '[0-9]+$' || echo 0)
echo "== all test runs passed =="
echo "${TOTAL} passed, 0 failed"
