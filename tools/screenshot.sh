#!/usr/bin/env bash
# Takes the README's pictures as a new user sees them after ./run.sh: the
# main window under Xvfb, connected to the demo watchdog with its status and
# reset log fetched (docs/main-window.png), and the Overview of the four demo
# watchdogs (docs/overview.png). The windows' layouts are fixed, so buttons
# are clicked where they are.
# Usage: tools/screenshot.sh [BUILD_DIR]   (default build/release, with
# sentrova and wdsim built; ./run.sh builds them)
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh screenshots
build="${1:-build/release}"
work=$(mktemp -d /tmp/sentrova-screenshot-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The demo's devices, on the demo's ports when they are free.
devices=4
for port in 47053 0; do
  "$build/wdsim" --port "$port" --devices "$devices" --log-entries 5 >"$work/wdsim.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do grep -q '^port ' "$work/wdsim.out" && break; sleep 0.1; done
  grep -q '^port ' "$work/wdsim.out" && break
done
mapfile -t ports < <(sed -n 's/^port //p' "$work/wdsim.out")
[ "${#ports[@]}" -eq "$devices" ] || { echo "screenshot: wdsim did not start: $(cat "$work/wdsim.out")" >&2; exit 1; }
# A copy of the window, so that the settings file beside it is ours alone.
cp "$build/sentrova" "$work/sentrova"
{
  printf '[Watchdogs]\nCount=%s\n' "$devices"
  printf '[Watchdog0]\nName=Demo watchdog\nAddress=127.0.0.1\nPort=%s\n' "${ports[0]}"
  for i in $(seq 1 $((devices - 1))); do
    printf '[Watchdog%s]\nName=Demo rack %s\nAddress=127.0.0.1\nPort=%s\n' "$i" "$((i + 1))" "${ports[$i]}"
  done
} >"$work/sentrovaSettings.ini"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
HOME="$work" XDG_STATE_HOME="$work/state" "$work/sentrova" >"$work/sentrova.log" 2>&1 &
pids+=($!)
main=$(xdotool search --sync --onlyvisible --name '^Sentrova$' | head -n 1)
sleep 1
click() { xdotool mousemove --window "$1" "$2" "$3" click 1 2>/dev/null; sleep "$4"; }
click "$main" 886 52 1      # Connect
click "$main" 73 99 1       # Get information
click "$main" 711 143 3     # Get Log
import -window "$main" docs/main-window.png
xdotool windowfocus "$main" 2>/dev/null
xdotool key ctrl+o 2>/dev/null
overview=$(xdotool search --sync --onlyvisible --name '^Sentrova Overview$' | head -n 1)
sleep 4  # every watchdog answered, the columns fitted
import -window "$overview" docs/overview.png
for f in docs/main-window.png docs/overview.png; do echo "Wrote $f ($(identify -format '%wx%h' "$f"))"; done
