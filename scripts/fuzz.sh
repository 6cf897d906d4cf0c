#!/usr/bin/env bash
# Builds the libFuzzer programs (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# into build-fuzz/ and runs each for FUZZ_SECONDS (default 120) on a copy of its kept
# inputs. FUZZ_TARGETS (space-separated names, e.g. "SettingsFile DesktopEntry") runs
# only those. An input that crashes a target is left in build-fuzz/findings/<Name>/:
# mend the fault, then add the input to tests/fuzz/corpus/<Name>/ so tests_fuzz replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS="${FUZZ_SECONDS:-120}"
BUILD_DIR="${BUILD_DIR:-build-fuzz}"

need=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
AMBRELLIS_PACKAGES_ONLY=1 bash scripts/setup.sh

CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DAMBRELLIS_FUZZ=ON -DAMBRELLIS_WERROR=OFF >/dev/null
targets=()
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<< "$FUZZ_TARGETS"
else
  for f in tests/fuzz/targets/*Fuzz.cpp; do
    n="$(basename "$f" .cpp)"
    targets+=("${n%Fuzz}")
  done
fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target "${targets[@]/#/fuzz_}"

export QT_QPA_PLATFORM=offscreen
# The targets that set X properties need a server of their own.
if [ -z "${DISPLAY:-}" ]; then
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true' EXIT
  read -r -t 10 -u "$fd" number || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$number"
fi
status=0
for t in "${targets[@]}"; do
  work="$BUILD_DIR/corpus/$t"
  findings="$BUILD_DIR/findings/$t"
  mkdir -p "$work" "$findings"
  cp -n tests/fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
  echo "== $t for ${FUZZ_SECONDS}s"
  if ! "$BUILD_DIR/tests/fuzz_$t" -max_total_time="$FUZZ_SECONDS" -max_len=65536 -rss_limit_mb=2048 \
      -timeout=10 -artifact_prefix="$findings/" -print_final_stats=1 "$work" 2>"$BUILD_DIR/fuzz_$t.log"; then
    echo "   $t found a fault: $(ls "$findings")" >&2
    tail -n 40 "$BUILD_DIR/fuzz_$t.log" >&2
    status=1
  else
    grep -E "stat::number_of_executed_units|cov:" "$BUILD_DIR/fuzz_$t.log" | tail -n 2
  fi
done
exit $status
