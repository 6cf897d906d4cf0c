#!/usr/bin/env bash
# Installs what the build and the tests need (Debian packages), then configures and
# builds into build/. Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6svg6 qt6-image-formats-plugins
  libcurl4-openssl-dev libssl-dev zlib1g-dev openssl ca-certificates
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  fonts-inter fonts-dejavu-core fonts-materialdesignicons-webfont
  python3
  libxcb1-dev libxcb-ewmh-dev libxcb-icccm4-dev libxcb-randr0-dev libxcb-composite0-dev libxcb-shm0-dev
  libxcb-xinput-dev libxcb-xtest0-dev libxcb-xkb-dev libxcb-res0-dev libxcb-xfixes0-dev libxkbcommon-dev libxkbcommon-x11-dev libpulse-dev
  xvfb openbox fluxbox fvwm3 mutter xterm xdotool x11-xserver-utils x11-xkb-utils xkb-data
  x11-utils x11-apps libqt6gui6
  xdg-utils libglib2.0-bin
  dbus-daemon pulseaudio pulseaudio-utils
  dbus at-spi2-core chromium firefox-esr lxterminal
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Only the packages (scripts/fuzz.sh configures a build of its own).
[ -n "${AMBRELLIS_PACKAGES_ONLY:-}" ] && exit 0

BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DAMBRELLIS_WERROR="${AMBRELLIS_WERROR:-ON}" -DAMBRELLIS_SANITIZE="${AMBRELLIS_SANITIZE:-}" >/dev/null
# BUILD_TARGETS (space-separated) builds only those targets.
read -r -a targets <<< "${BUILD_TARGETS:-}"
cmake --build "$BUILD_DIR" --parallel "$(nproc)" ${targets[@]:+--target} "${targets[@]}"
