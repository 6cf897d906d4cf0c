#!/usr/bin/env bash
# Sets everything up, builds, and runs every test suite.
#
# SANITIZE=address builds into build-asan/ and runs every suite under AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer; SANITIZE=thread builds into build-tsan/
# and runs the suites of the threads (work queues, the warm-up, the X connection's
# helpers) under ThreadSanitizer. Any report fails its suite. BUILD_DIR still chooses
# the directory.
set -euo pipefail
cd "$(dirname "$0")/.."
SANITIZE="${SANITIZE:-}"
SUITES=()
case "$SANITIZE" in
  "") BUILD_DIR="${BUILD_DIR:-build}" ;;
  address) BUILD_DIR="${BUILD_DIR:-build-asan}" ;;
  thread)
    BUILD_DIR="${BUILD_DIR:-build-tsan}"
    SUITES=(common windows controller linux platform browsers overlay app)
    ;;
  *)
    echo "SANITIZE is \"address\", \"thread\" or empty, not \"$SANITIZE\"" >&2
    exit 2
    ;;
esac
export BUILD_DIR
BUILD_TARGETS="${SUITES[*]/#/tests_}" AMBRELLIS_SANITIZE="$SANITIZE" bash scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
python3 scripts/check_layers.py
if [ ${#SUITES[@]} -gt 0 ]; then
  set -- -R "^($(IFS='|'; echo "${SUITES[*]}"))\$" "$@"
fi
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" "$@"
