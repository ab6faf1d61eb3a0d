#!/usr/bin/env bash
# Installs what is missing, builds, lays out a demo folder with a settings file
# that points at the simulated controller, starts the simulator on loopback and
# then the panel. Press "Connect" in the panel to see live values.
#
#   ATS_DEMO_LINK=tcp    (default) the simulator on TCP loopback, port ATS_DEMO_PORT (1502)
#   ATS_DEMO_LINK=rtu-over-tcp  the simulator as a serial device server on TCP
#                        loopback, RTU frames paced at 9600 baud
#   ATS_DEMO_LINK=rtu    the simulator on a pseudo-terminal, Modbus RTU
#   ATS_DEMO_LINK=ascii  the simulator on a pseudo-terminal, Modbus ASCII
#   ATS_DEMO_LANGUAGE    language file of the panel (english.lng)
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
LAUNCHER=()
if command -v ccache >/dev/null; then LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DATS_TESTS=OFF "${LAUNCHER[@]}" >/dev/null
cmake --build build -j"$(nproc)"

DEMO=$(pwd)/demo
PORT=${ATS_DEMO_PORT:-1502}
cmake --install build --prefix "$DEMO" >/dev/null
LINK=${ATS_DEMO_LINK:-tcp}
case "$LINK" in
  tcp)
    build/bin/ats-demo-settings "$DEMO" "$PORT" "${ATS_DEMO_LANGUAGE:-english.lng}"
    build/bin/ats-sim --tcp 127.0.0.1:"$PORT" </dev/null &
    ;;
  rtu-over-tcp)
    build/bin/ats-demo-settings "$DEMO" "$PORT" "${ATS_DEMO_LANGUAGE:-english.lng}" rtu-over-tcp
    build/bin/ats-sim --rtu-over-tcp 127.0.0.1:"$PORT" </dev/null &
    ;;
  rtu|ascii)
    # A short path: the settings field holds 63 characters.
    PTY=${TMPDIR:-/tmp}/ats-demo-$(id -u).pty
    rm -f "$PTY"
    build/bin/ats-demo-settings "$DEMO" "$PORT" "${ATS_DEMO_LANGUAGE:-english.lng}" "$PTY" "$LINK"
    # At 9600 baud only, as a real device: a request at another speed goes unanswered.
    build/bin/ats-sim --"$LINK" --pty "$PTY" --baud 9600 </dev/null &
    ;;
  *)
    echo "ATS_DEMO_LINK must be tcp, rtu-over-tcp, rtu or ascii (not '$LINK')" >&2
    exit 2
    ;;
esac
SIM_PID=$!
trap 'kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true' EXIT
sleep 0.3
if [ "$LINK" = rtu ] || [ "$LINK" = ascii ]; then
  for _ in $(seq 50); do [ -e "$PTY" ] && break; sleep 0.1; done
  [ -e "$PTY" ] || { echo "the simulator did not create $PTY" >&2; exit 1; }
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running the panel under Xvfb (install a desktop session to see it)." >&2
  xvfb-run -a "$DEMO/ats-panel"
else
  "$DEMO/ats-panel"
fi
