#!/usr/bin/env bash
# Builds the Debian packages (ats-panel and ats-logger), checks them with
# lintian, and installs them with apt. First the logger alone, as on a server:
# nothing of Qt may come with it, and it logs a simulated controller as its
# own account. Then both over a stand-in for the single ats-panel package of
# 1.0, which held the logger's files. Then the panel is used the way a
# technician would: as a fresh unprivileged user, from the PATH, on a display
# (Xvfb, real input through xdotool). The panel connects to ats-sim on a
# private loopback port and logs; its settings are changed in the settings
# dialog and found again at the next start; the viewer opens the logged day.
# Settings and logs must land in the user's folders and nothing in the
# program's folder. Finally the packages are purged and must leave nothing.
#
# Needs root (apt, useradd). Bounded in time; every process it starts is
# stopped by its own pid. Screenshots and logs go to build/package-test/.
#
# The clicks use positions inside the windows, measured on Xvfb at 1280x1024
# with the fonts the package depends on (the window layout comes from dialog
# units, so it is the same wherever those fonts are).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
if [ -z "${ATS_PACKAGE_TEST_BOUNDED:-}" ]; then
  ATS_PACKAGE_TEST_BOUNDED=1 exec timeout --kill-after=15 280 "$ROOT/tools/package-test.sh" "$@"
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "package-test: needs root (apt-get install, useradd)" >&2
  exit 2
fi

BUILD=${ATS_BUILD_DIR:-$ROOT/build}
OUT=$BUILD/package-test
rm -rf "$OUT"
mkdir -p "$OUT"
export DEBIAN_FRONTEND=noninteractive

# One package test at a time on this machine; never touch an install we did not make.
exec 9>/tmp/ats-package-test.lock
flock -w 120 9 || { echo "package-test: another package test is running" >&2; exit 1; }
for pkg in ats-panel ats-logger; do
  if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -qx "install ok installed"; then
    echo "package-test: $pkg is already installed here; not touching it" >&2
    exit 1
  fi
done

step() { echo "== package: $* =="; }
fail() {
  echo "package-test: FAILED: $*" >&2
  shot "failure" || true
  exit 1
}

TESTUSER=atspkg$$
TMP=$(mktemp -d /tmp/ats-package-test.XXXXXX)
chmod 755 "$TMP"
INSTALLED=0
SIM_PID="" XVFB_PID="" PANEL_PID="" VIEWER_PID="" LOGGER_PID="" DISP=""
stop_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  set +e
  for pid in "$VIEWER_PID" "$PANEL_PID" "$LOGGER_PID" "$SIM_PID" "$XVFB_PID"; do stop_pid "$pid"; done
  if [ "$INSTALLED" = 1 ]; then apt-get purge -y -qq ats-panel ats-logger >/dev/null 2>&1; fi
  if id "$TESTUSER" >/dev/null 2>&1; then userdel -r "$TESTUSER" >/dev/null 2>&1; fi
  rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 1' TERM INT

# Runs a command as the test user, with a clean environment, in its home.
# run_as execs all the way down, so "run_as ... &" leaves the program's own
# pid in $!; as_user is the same in the foreground.
run_as() {
  cd "$HOMEDIR" || exit 1
  exec setpriv --reuid="$TESTUSER" --regid="$TESTUSER" --init-groups \
    env -i HOME="$HOMEDIR" USER="$TESTUSER" LOGNAME="$TESTUSER" PATH=/usr/local/bin:/usr/bin:/bin \
    LANG=C.UTF-8 ${DISP:+DISPLAY=:$DISP} "$@"
}
as_user() { (run_as "$@"); }
# Waits up to $1 seconds for a command to succeed.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}
shot() {
  [ -n "$DISP" ] && command -v import >/dev/null || return 0
  DISPLAY=:$DISP import -window root "$OUT/$1.png" 2>/dev/null
}
window() { DISPLAY=:$DISP xdotool search --name "$1" 2>/dev/null | head -1; }
has_window() { [ -n "$(window "$1")" ]; }
click() {  # window name, x, y inside it
  local w
  w=$(window "$1")
  [ -n "$w" ] || fail "no window \"$1\" to click"
  DISPLAY=:$DISP xdotool mousemove --window "$w" "$2" "$3" click 1
  sleep 0.3
}
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }
u32_at() { od -A n -t u4 -j "$2" -N 4 "$1" | tr -d ' '; }

# Positions inside the main window and the settings dialog.
MAIN="ATS Control Panel"
SETTINGS="Program Settings"
CONNECT=(1024 442) SETTINGS_BUTTON=(1024 495) EXIT_BUTTON=(1024 650)
UNIT_ID=(185 237) CLOSE_BUTTON=(428 250)

step "build"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DATS_WERROR=ON >/dev/null
fi
cmake --build "$BUILD" --target ats-panel qmPlot ats-sim ats-logger package_files ats-demo-settings >/dev/null
rm -f "$BUILD"/ats-panel_*.deb "$BUILD"/ats-logger_*.deb
(cd "$BUILD" && cpack -G DEB >"$OUT/cpack.log") || { cat "$OUT/cpack.log"; fail "cpack"; }
VERSION=$("$BUILD/bin/ats-sim" --version | awk '{print $2}')
ARCH=$(dpkg --print-architecture)
DEB=$BUILD/ats-panel_${VERSION}_$ARCH.deb
LOGGER_DEB=$BUILD/ats-logger_${VERSION}_$ARCH.deb
for deb in "$DEB" "$LOGGER_DEB"; do
  [ -f "$deb" ] || fail "no $deb"
  echo "$deb"
done

step "lintian"
for deb in "$DEB" "$LOGGER_DEB"; do
  lintian --fail-on error "$deb" 2>&1 | tee -a "$OUT/lintian.txt" || fail "lintian reports errors in $deb"
done

step "the logger alone, as on a server"
apt-get install -y -qq "$LOGGER_DEB" >"$OUT/apt-install-logger.log" 2>&1 ||
  { cat "$OUT/apt-install-logger.log"; fail "apt-get install ats-logger"; }
INSTALLED=1
dpkg-query -W -f='${Status}' ats-panel 2>/dev/null | grep -qx "install ok installed" && fail "ats-logger brought ats-panel"
apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
  --no-enhances ats-logger >"$OUT/logger-depends.txt" 2>&1 || fail "apt-cache depends ats-logger"
grep -q "libmosquitto" "$OUT/logger-depends.txt" || fail "no recursive Depends of ats-logger listed"
! grep -qi "libqt6" "$OUT/logger-depends.txt" || fail "ats-logger depends on Qt: $(grep -i libqt6 "$OUT/logger-depends.txt" | sort -u)"
[ "$(command -v ats-logger)" = /usr/bin/ats-logger ] || fail "ats-logger is not on the PATH"
[ "$(ats-logger --version)" = "ats-logger $VERSION" ] || fail "ats-logger --version"
# Its account in dialout, a unit systemd accepts, the shipped example
# configuration valid, and the alerting rules where the man page says.
id -nG ats-logger 2>/dev/null | grep -qw dialout || fail "the ats-logger account is missing or not in dialout"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify --man=no /usr/lib/systemd/system/ats-logger.service >"$OUT/unit-verify.txt" 2>&1 ||
    { cat "$OUT/unit-verify.txt"; fail "systemd-analyze verify ats-logger.service"; }
fi
ats-logger --config /usr/share/doc/ats-logger/examples/ats-logger.sample.toml --check 2>"$OUT/logger-check.txt" ||
  { cat "$OUT/logger-check.txt"; fail "the example ats-logger configuration is refused"; }
[ -f /usr/share/ats-logger/ats-logger.rules.yml ] || fail "the alerting rules are not installed"
if command -v promtool >/dev/null; then
  promtool check rules /usr/share/ats-logger/ats-logger.rules.yml >"$OUT/rules-check.txt" 2>&1 ||
    { cat "$OUT/rules-check.txt"; fail "promtool refuses the installed alerting rules"; }
fi
# It logs a controller (the simulator of the build: the installed one comes
# with the panel) as its own account, with the column names of its own
# Russian language file.
LOGGER_PORT=$((20000 + ($$ + 7) % 20000))
"$BUILD/bin/ats-sim" --tcp 127.0.0.1:"$LOGGER_PORT" --duration 60 </dev/null >"$TMP/logger-sim.out" 2>&1 &
SIM_PID=$!
wait_for 10 grep -q "Modbus TCP on" "$TMP/logger-sim.out" || { cat "$TMP/logger-sim.out"; fail "ats-sim did not start"; }
install -d -o ats-logger -g ats-logger "$TMP/logger-logs"
printf '[[controller]]\nname = "cabinet-1"\ntcp = "127.0.0.1:%s"\nlog_folder = "%s"\nlanguage = "russian"\n' \
  "$LOGGER_PORT" "$TMP/logger-logs" >"$TMP/logger.toml"
chmod 644 "$TMP/logger.toml"
setpriv --reuid=ats-logger --regid=ats-logger --init-groups ats-logger --config "$TMP/logger.toml" \
  </dev/null >"$OUT/logger-alone.log" 2>&1 &
LOGGER_PID=$!
LOGGER_DAY=$TMP/logger-logs/$(date +%F).qmp
wait_for 30 eval '[ "$(size_of "$LOGGER_DAY")" -ge $((4738 + 3 * 332)) ]' ||
  { cat "$OUT/logger-alone.log"; fail "the installed logger wrote no records"; }
[ "$(stat -c %U "$LOGGER_DAY")" = ats-logger ] || fail "the day file is not the logger account's"
# The header names the columns in UTF-16: the first input's in Russian.
head -c 4738 "$LOGGER_DAY" | iconv -f UTF-16LE -t UTF-8 -c 2>/dev/null | grep -aq "Ввод 1: U L1" ||
  fail "the day file's column names are not from the Russian language file"
stop_pid "$LOGGER_PID"
LOGGER_PID=""
stop_pid "$SIM_PID"
SIM_PID=""
grep -q "cabinet-1: online" "$OUT/logger-alone.log" || { cat "$OUT/logger-alone.log"; fail "the logger did not say online"; }

step "both over the single package of 1.0"
apt-get purge -y -qq ats-logger >"$OUT/apt-purge-logger.log" 2>&1 || { cat "$OUT/apt-purge-logger.log"; fail "purge"; }
INSTALLED=0
# A stand-in for the 1.0 package: ats-panel holding the logger's files.
OLD=$TMP/old-ats-panel
for f in usr/lib/ats-panel/ats-logger usr/lib/systemd/system/ats-logger.service \
  usr/share/man/man1/ats-logger.1.gz usr/share/ats-logger/ats-logger.rules.yml \
  usr/share/doc/ats-panel/examples/ats-logger.sample.toml; do
  install -D -m 644 /dev/null "$OLD/$f"
done
mkdir -p "$OLD/usr/bin" "$OLD/DEBIAN"
ln -s ../lib/ats-panel/ats-logger "$OLD/usr/bin/ats-logger"
printf 'Package: ats-panel\nVersion: 1.0\nArchitecture: %s\nMaintainer: test <test@example.com>\nDescription: the single package of 1.0\n' \
  "$ARCH" >"$OLD/DEBIAN/control"
dpkg-deb --root-owner-group --build "$OLD" "$TMP/ats-panel_1.0.deb" >/dev/null || fail "building the 1.0 stand-in"
dpkg -i "$TMP/ats-panel_1.0.deb" >"$OUT/dpkg-old.log" 2>&1 || { cat "$OUT/dpkg-old.log"; fail "installing the 1.0 stand-in"; }
INSTALLED=1
apt-get install -y -qq "$DEB" "$LOGGER_DEB" >"$OUT/apt-install.log" 2>&1 ||
  { cat "$OUT/apt-install.log"; fail "apt-get install over 1.0"; }
[ "$(dpkg-query -W -f='${Version}' ats-panel)" = "$VERSION" ] || fail "ats-panel was not upgraded"
for f in /usr/bin/ats-logger /usr/lib/systemd/system/ats-logger.service /usr/share/ats-logger/ats-logger.rules.yml; do
  [ "$(dpkg -S "$f" 2>/dev/null | cut -d: -f1)" = ats-logger ] || fail "$f does not belong to ats-logger"
done
[ ! -e /usr/lib/ats-panel/ats-logger ] || fail "the logger of 1.0 was left in /usr/lib/ats-panel"
[ "$(ats-logger --version)" = "ats-logger $VERSION" ] || fail "ats-logger --version after the upgrade"
PROGRAM_DIR=/usr/lib/ats-panel
find "$PROGRAM_DIR" | sort >"$TMP/program-dir.before"
for cmd in ats-panel qmPlot ats-sim ats-logger; do
  [ "$(command -v "$cmd")" = "/usr/bin/$cmd" ] || fail "$cmd is not on the PATH"
done
# The help documents come with every picture they show.
for doc in "$PROGRAM_DIR"/Help/*.html; do
  for picture in $(grep -o '<img src="[^"]*"' "$doc" | sed 's/<img src="\(.*\)"/\1/'); do
    [ -f "$PROGRAM_DIR/Help/$picture" ] || fail "$picture of $(basename "$doc") is not installed"
  done
done
# The MIME database learnt the log file type through its trigger.
MIME_ENTRY=/usr/share/mime/application/x-ats-qmp.xml
if command -v update-mime-database >/dev/null; then
  [ -f "$MIME_ENTRY" ] || fail "the .qmp MIME type is not registered"
fi

step "user"
useradd --create-home --shell /bin/bash "$TESTUSER"
HOMEDIR=$(getent passwd "$TESTUSER" | cut -d: -f6)
id -nG "$TESTUSER" | grep -qw dialout && fail "the test user must be an ordinary user"
for cmd in ats-panel qmPlot ats-sim ats-logger; do
  [ "$(as_user "$cmd" --version)" = "$cmd $VERSION" ] || fail "$cmd --version"
done

# The private port and the settings that point the installed panel at it.
PORT=$((20000 + $$ % 20000))
install -m 755 "$BUILD/bin/ats-demo-settings" "$TMP/ats-demo-settings"
as_user "$TMP/ats-demo-settings" --user "$PORT" english.lng
SETTINGS_FILE=$HOMEDIR/.config/ats-panel/CPL-QUORVEL5T.bin
LOG_DIR=$HOMEDIR/.local/share/ats-panel/DB_Files
[ -f "$SETTINGS_FILE" ] || fail "no settings file for the user"

start_sim() {  # unit id
  : >"$TMP/sim.out"
  chmod 666 "$TMP/sim.out"
  run_as ats-sim --tcp 127.0.0.1:"$PORT" --unit "$1" --duration 240 </dev/null >"$TMP/sim.out" 2>&1 &
  SIM_PID=$!
  wait_for 10 grep -q "Modbus TCP on" "$TMP/sim.out" || { cat "$TMP/sim.out"; fail "ats-sim did not start"; }
}

step "display"
run_as Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"$TMP/display" 2>"$OUT/xvfb.log" &
XVFB_PID=$!
wait_for 15 grep -q '[0-9]' "$TMP/display" || fail "Xvfb did not start"
DISP=$(head -1 "$TMP/display")

start_panel() {
  run_as ats-panel >>"$OUT/panel.log" 2>&1 &
  PANEL_PID=$!
  wait_for 20 has_window "$MAIN" || fail "the panel shows no window"
  sleep 1
}
exit_panel() {
  click "$MAIN" "${EXIT_BUTTON[@]}"
  wait_for 15 eval '! kill -0 "$PANEL_PID" 2>/dev/null' || fail "the panel did not end on Exit"
  wait "$PANEL_PID" || fail "the panel ended with an error"
  PANEL_PID=""
}
# Connects, waits until the day's log has grown by $1 records, disconnects.
log_records() {
  local day before want
  day=$LOG_DIR/$(date +%F).qmp
  before=$(size_of "$day")
  [ "$before" -ge 4738 ] || before=4738
  want=$((before + $1 * 332))
  click "$MAIN" "${CONNECT[@]}"
  wait_for 30 eval '[ "$(size_of "'"$day"'")" -ge '"$want"' ]' || fail "no log records in $day"
  shot "connected-$2"
  click "$MAIN" "${CONNECT[@]}"
  sleep 1.5
}

step "panel: connect, log, change the settings"
start_sim 1
start_panel
[ -d "$LOG_DIR" ] || fail "the default log folder was not created on first start"
log_records 3 first
click "$MAIN" "${SETTINGS_BUTTON[@]}"
wait_for 10 has_window "$SETTINGS" || fail "the settings dialog did not open"
shot "settings"
click "$SETTINGS" "${UNIT_ID[@]}"
DISPLAY=:$DISP xdotool key ctrl+a type "7"
click "$SETTINGS" "${CLOSE_BUTTON[@]}"
wait_for 10 eval '! has_window "$SETTINGS"' || fail "the settings dialog did not close"
[ "$(u32_at "$SETTINGS_FILE" 427)" = 7 ] || fail "the changed unit id was not saved"
exit_panel

step "panel: start again and find the settings"
# Only unit 7 answers now: the panel connects and logs only with the saved id.
stop_pid "$SIM_PID"
SIM_PID=""
start_sim 7
start_panel
log_records 2 second
exit_panel
[ "$(u32_at "$SETTINGS_FILE" 427)" = 7 ] || fail "the settings were reset"
stop_pid "$SIM_PID"
SIM_PID=""

step "viewer on the logged day"
run_as qmPlot >"$OUT/viewer.log" 2>&1 &
VIEWER_PID=$!
wait_for 20 has_window "^qmPlot$" || fail "the viewer shows no window"
sleep 2
kill -0 "$VIEWER_PID" 2>/dev/null || fail "the viewer ended"
shot "viewer"
stop_pid "$VIEWER_PID"
VIEWER_PID=""
stop_pid "$XVFB_PID"
XVFB_PID=""

step "where the files landed"
[ "$(size_of "$SETTINGS_FILE")" = 1491 ] || fail "settings file size"
[ "$(stat -c '%U %a' "$SETTINGS_FILE")" = "$TESTUSER 600" ] || fail "settings file owner or mode"
ls -l "$LOG_DIR"
[ "$(find "$LOG_DIR" -name '*.qmp' -user "$TESTUSER" | wc -l)" -ge 1 ] || fail "no log file in $LOG_DIR"
find "$PROGRAM_DIR" | sort >"$TMP/program-dir.after"
diff -u "$TMP/program-dir.before" "$TMP/program-dir.after" || fail "something was written in $PROGRAM_DIR"
dpkg --verify ats-panel ats-logger || fail "installed files changed"

step "purge"
apt-get purge -y -qq ats-panel ats-logger >"$OUT/apt-purge.log" 2>&1 || { cat "$OUT/apt-purge.log"; fail "apt-get purge"; }
INSTALLED=0
for pkg in ats-panel ats-logger; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -qx "install ok installed" && fail "$pkg still known to dpkg"
done
left=$(ls -d $PROGRAM_DIR /usr/lib/ats-logger /usr/share/doc/ats-logger /usr/bin/ats-panel /usr/bin/qmPlot /usr/bin/ats-sim /usr/bin/ats-logger \
  /usr/lib/systemd/system/ats-logger.service /usr/share/man/man1/ats-logger.1.gz /usr/share/applications/ats-panel*.desktop \
  /usr/share/mime/packages/ats-panel.xml /usr/share/icons/hicolor/*/apps/ats-panel*.png /usr/share/man/man1/ats-panel.1.gz \
  /usr/share/man/man1/qmPlot.1.gz /usr/share/man/man1/ats-sim.1.gz /usr/share/doc/ats-panel /usr/share/ats-logger \
  2>/dev/null || true)
[ -z "$left" ] || fail "left behind: $left"
[ ! -e "$MIME_ENTRY" ] || fail "the .qmp MIME type outlived the package"
echo "== package test passed =="
