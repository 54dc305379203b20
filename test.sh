#!/usr/bin/env bash
# Builds Sentrova and runs every test. The window tests run on a private
# Xvfb display, never on the operator's own (they click and type); set
# SENTROVA_TEST_DISPLAY=1 to run them on $DISPLAY instead, to watch them.
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh test
build=build/test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
if [ "${SENTROVA_TEST_DISPLAY:-}" = 1 ] && [ -n "${DISPLAY:-}" ]; then
  (cd "$build" && ctest --output-on-failure -j2)
else
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c "cd '$build' && ctest --output-on-failure -j2"
fi
