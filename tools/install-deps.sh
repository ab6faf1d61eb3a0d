#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6charts6-dev libgl-dev
  libgtest-dev libgmock-dev
  libmodbus-dev
  clang libclang-rt-14-dev clang-format
  fonts-liberation fonts-dejavu-core
  xvfb xauth
  lintian xdotool openbox x11-utils
  locales qt6-translations-l10n
  poppler-utils
  imagemagick
  libtomlplusplus-dev libmosquitto-dev mosquitto mosquitto-clients prometheus
  libcrypt-dev libzstd-dev zstd
  chromium chromium-driver python3-selenium
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then exit 0; fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
