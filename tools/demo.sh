#!/usr/bin/env bash
# Installs what is missing, builds, lays out a demo folder with a settings file
# that points at the simulated controller, starts the simulator on loopback and
# then the panel. Press "Connect" in the panel to see live values.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DATS_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"

DEMO=$(pwd)/demo
PORT=${ATS_DEMO_PORT:-1502}
cmake --install build --prefix "$DEMO" >/dev/null
build/bin/ats-demo-settings "$DEMO" "$PORT" "${ATS_DEMO_LANGUAGE:-english.lng}"

build/bin/ats-sim --tcp 127.0.0.1:"$PORT" </dev/null &
SIM_PID=$!
trap 'kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true' EXIT
sleep 0.3

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running the panel under Xvfb (install a desktop session to see it)." >&2
  xvfb-run -a "$DEMO/ats-panel"
else
  "$DEMO/ats-panel"
fi
