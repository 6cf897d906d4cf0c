#!/usr/bin/env bash
# Sets everything up, builds, and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR="${BUILD_DIR:-build}"
export QT_QPA_PLATFORM=offscreen
python3 scripts/check_layers.py
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" "$@"
