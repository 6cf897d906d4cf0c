#!/usr/bin/env bash
# Sets everything up, builds, and starts Ambrellis.
set -euo pipefail
cd "$(dirname "$0")/.."
# The build's progress goes to standard error: standard output is the report's (--probe).
# Only the program is built; when nothing changed this takes well under a second.
BUILD_TARGETS="${BUILD_TARGETS:-Ambrellis}" bash scripts/setup.sh >&2
exec "${BUILD_DIR:-build}/Ambrellis/Ambrellis" "$@"
