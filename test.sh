#!/usr/bin/env bash
# Builds Sentrova and runs every test (under Xvfb when there is no display).
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh test
build=build/test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
run_ctest() { (cd "$build" && ctest --output-on-failure -j2 "$@"); }
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c "cd '$build' && ctest --output-on-failure -j2"
else
  run_ctest
fi
