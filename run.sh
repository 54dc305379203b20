#!/usr/bin/env bash
# Builds every Sentrova program (release) and starts the window.
# Demo: with no settings file beside the executable, it writes one that lists
# a "Demo watchdog" at 127.0.0.1:47053 and three more demo racks on the next
# ports. Whenever the settings file lists that demo watchdog, the bundled
# simulator is started for the session (four devices from port 47053 whose
# counters move now and then, --vary) and stopped when Sentrova exits. An
# existing settings file is never changed.
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh run
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSENTROVA_TESTS=OFF >/dev/null
# Every program: the window, the command line, the exporter and the simulator.
cmake --build "$build" -j"$(nproc)" --target sentrova sentrova-cli sentrova-exporter sentrova-server wdsim
exe="$PWD/$build/sentrova"
settings="${exe}Settings.ini"
demo_port=47053
sim_pid=""
cleanup() { if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi; }
trap cleanup EXIT

# The window needs a display; the command-line programs are built all the same.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Built the programs into $build/, but Sentrova is a window and there is no display" \
    "(DISPLAY and WAYLAND_DISPLAY are unset): run ./run.sh from a desktop session or with ssh -X." >&2
  echo "Without a window: $build/wdsim --port $demo_port --devices 4 --vary --log-entries 5 &" \
    "starts the demo's simulator, and $build/sentrova-cli reads it (README, \"From the shell\")." >&2
  exit 1
fi

demo_devices=4
if [ ! -e "$settings" ]; then
  {
    printf '[Watchdogs]\nCount=%s\n' "$demo_devices"
    printf '[Watchdog0]\nName=Demo watchdog\nAddress=127.0.0.1\nPort=%s\n' "$demo_port"
    for i in $(seq 1 $((demo_devices - 1))); do
      printf '[Watchdog%s]\nName=Demo rack %s\nAddress=127.0.0.1\nPort=%s\n' "$i" "$((i + 1))" "$((demo_port + i))"
    done
  } >"$settings"
  echo "Wrote $settings with $demo_devices demo watchdogs from 127.0.0.1:$demo_port"
fi
sim_devices=0
# Starts the simulator with $1 devices; true once it listens.
start_sim() {
  log="$build/wdsim.log"
  "$build/wdsim" --port "$demo_port" --devices "$1" --vary --log-entries 5 >"$log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do
    grep -q '^port ' "$log" 2>/dev/null && { sim_devices=$1; return 0; }
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  # One that did not listen in time is not left running behind the window.
  kill "$sim_pid" 2>/dev/null || true
  sim_pid=""
  return 1
}
demo=no
if grep -q '^Name=Demo watchdog$' "$settings"; then
  demo=yes
  # A settings file from before the demo racks lists one device; its port
  # alone must do when the next ones are taken.
  if ! start_sim "$demo_devices" && ! start_sim 1; then
    echo "The demo simulator could not listen on 127.0.0.1:$demo_port (is the port taken?); see $log." >&2
    echo "Sentrova starts anyway; the demo watchdog will not connect." >&2
  fi
fi

# What a first run needs to know, last, where it is seen.
echo
echo "Settings file: $settings"
if [ "$sim_devices" -gt 1 ]; then
  echo "Simulator:     $sim_devices demo watchdogs on 127.0.0.1:$demo_port-$((demo_port + sim_devices - 1))" \
    "(wdsim, log $build/wdsim.log), stopped when Sentrova exits"
elif [ "$sim_devices" -eq 1 ]; then
  echo "Simulator:     1 demo watchdog on 127.0.0.1:$demo_port (wdsim, log $build/wdsim.log)," \
    "stopped when Sentrova exits; the next ports were taken, so the demo racks will not answer"
elif [ "$demo" = yes ]; then
  echo "Simulator:     not running (see above); the demo watchdogs will not answer"
else
  echo "Simulator:     not started: the settings file lists no \"Demo watchdog\" (delete it for the demo)"
fi
if [ "$demo" = yes ]; then
  echo "First:         in Sentrova, with \"Demo watchdog\" chosen, press Connect, then Get information;" \
    "View > Overview (Ctrl+O) shows every watchdog"
else
  echo "First:         in Sentrova, choose a watchdog (Settings > Watchdogs... edits the list)," \
    "press Connect, then Get information"
fi
echo "Starting $exe"
"$exe"
