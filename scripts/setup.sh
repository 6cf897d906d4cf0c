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

BUILD_DIR="${BUILD_DIR:-build}"
mkdir -p "$BUILD_DIR"

# A start when nothing changed checks no package and configures nothing. The package
# stamp names the list above and the package database's last change (an install or a
# removal changes it); the configure stamp names the options the tree was configured
# with and the cmake binary. Ninja itself re-runs CMake when a CMakeLists.txt or a
# globbed folder changes. The checks use shell builtins and one stat: on a loaded
# machine every process started costs a noticeable part of the start.
DPKG_STATUS="${AMBRELLIS_DPKG_STATUS:-/var/lib/dpkg/status}"
stamps() {
  hash cmake 2>/dev/null || true
  local cmake_path="${BASH_CMDS[cmake]:-}"
  local times
  times="$(stat -c %Y "$DPKG_STATUS" ${cmake_path:+"$cmake_path"} 2>/dev/null || true)"
  packages_key="${PACKAGES[*]} ${times%%$'\n'*}"
  configure_key="${BUILD_TYPE:-RelWithDebInfo} werror=${AMBRELLIS_WERROR:-ON} sanitize=${AMBRELLIS_SANITIZE:-} cmake=${cmake_path} ${times#*$'\n'}"
}
stamp_of() { # file variable
  # The braces take the shell's own complaint about a missing file (a fresh tree).
  { IFS= read -r "$2" < "$1"; } 2>/dev/null || printf -v "$2" '%s' ""
}
stamps
packages_stamp="$BUILD_DIR/.packages-stamp"
stamp_of "$packages_stamp" packages_had
if [ "$packages_had" != "$packages_key" ]; then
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
    # Read again after the install: it changed the database (and may have brought cmake).
    stamps
  fi
  echo "$packages_key" >"$packages_stamp"
fi

# Only the packages (scripts/fuzz.sh configures a build of its own).
[ -n "${AMBRELLIS_PACKAGES_ONLY:-}" ] && exit 0

configure_stamp="$BUILD_DIR/.configure-stamp"
stamp_of "$configure_stamp" configure_had
if [ ! -f "$BUILD_DIR/build.ninja" ] || [ ! -f "$BUILD_DIR/CMakeCache.txt" ] ||
   [ "$configure_had" != "$configure_key" ]; then
  rm -f "$configure_stamp"
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    -DAMBRELLIS_WERROR="${AMBRELLIS_WERROR:-ON}" -DAMBRELLIS_SANITIZE="${AMBRELLIS_SANITIZE:-}" >/dev/null
  echo "$configure_key" >"$configure_stamp"
fi
# BUILD_TARGETS (space-separated) builds only those targets; ninja runs as many jobs
# as the machine has cores.
read -r -a targets <<< "${BUILD_TARGETS:-}"
cmake --build "$BUILD_DIR" ${targets[@]:+--target} "${targets[@]}"
