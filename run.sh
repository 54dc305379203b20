#!/usr/bin/env bash
# Builds Sentrova (release) and starts it. Without a settings file beside the
# executable it first starts the bundled watchdog simulator and writes a
# settings file with one "Demo watchdog" that points at it.
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh run
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSENTROVA_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target sentrova wdsim
exe="$PWD/$build/sentrova"
settings="${exe}Settings.ini"
demo_port="${SENTROVA_DEMO_PORT:-47053}"
sim_pid=""
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ ! -e "$settings" ] || grep -q "^Name=Demo watchdog$" "$settings"; then
  if [ ! -e "$settings" ]; then
    printf '[Watchdogs]\nCount=1\n[Watchdog0]\nName=Demo watchdog\nAddress=127.0.0.1\nPort=%s\n' "$demo_port" >"$settings"
    echo "Wrote $settings with the demo watchdog on 127.0.0.1:$demo_port"
  fi
  if "$build/wdsim" --port "$demo_port" --log-entries 5 >"$build/wdsim.log" 2>&1 &
  then sim_pid=$!; fi
  sleep 0.3
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    sim_pid=""
    echo "Demo simulator could not start on 127.0.0.1:$demo_port (port taken?): see $build/wdsim.log" >&2
    echo "Set SENTROVA_DEMO_PORT to another port, or edit $settings." >&2
  fi
fi
"$exe"
