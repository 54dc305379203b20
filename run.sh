#!/usr/bin/env bash
# Builds Sentrova (release) and starts it.
# Demo: with no settings file beside the executable, it writes one that lists
# a "Demo watchdog" at 127.0.0.1:47053. Whenever the settings file lists that
# demo watchdog, the bundled simulator is started on that port for the session
# and stopped when Sentrova exits. An existing settings file is never changed.
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh run
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSENTROVA_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target sentrova sentrova-cli wdsim
exe="$PWD/$build/sentrova"
settings="${exe}Settings.ini"
demo_port=47053
sim_pid=""
cleanup() { if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi; }
trap cleanup EXIT

if [ ! -e "$settings" ]; then
  printf '[Watchdogs]\nCount=1\n[Watchdog0]\nName=Demo watchdog\nAddress=127.0.0.1\nPort=%s\n' "$demo_port" >"$settings"
  echo "Wrote $settings with the demo watchdog at 127.0.0.1:$demo_port"
fi
if grep -q '^Name=Demo watchdog$' "$settings"; then
  log="$build/wdsim.log"
  "$build/wdsim" --port "$demo_port" --log-entries 5 >"$log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do
    grep -q '^port ' "$log" 2>/dev/null && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q '^port ' "$log" 2>/dev/null; then
    sim_pid=""
    echo "The demo simulator could not listen on 127.0.0.1:$demo_port (is the port taken?); see $log." >&2
    echo "Sentrova starts anyway; the demo watchdog will not connect." >&2
  fi
fi
"$exe"
