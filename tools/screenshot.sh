#!/usr/bin/env bash
# Takes the README's pictures as a new user sees them after ./run.sh, from
# the demo's simulated watchdogs (a reset every 20 s each, so that the
# journal has some within the run):
#   docs/main-window.png           the main window connected to the demo
#                                  watchdog, its status and reset log fetched
#   docs/overview.png              the Overview of the four demo watchdogs
#   docs/history.png               its History page at the default range, the
#                                  devices' logs fetched, two rows selected
#   docs/history-24h.png           the same over 24 h, one reset of the
#                                  selected "Demo rack 2" shown
#   docs/history-maintenance.png   over 1 h, the maintenance of "Demo rack 3"
#                                  (sentrova-cli maintenance) shown
#   docs/overview-maintenance.png  the Overview with that maintenance and an
#                                  overdue one on "Demo rack 4" (its holder
#                                  killed before its end)
# The windows are driven through the accessibility bus by the names of their
# controls (tools/screenshot-driver.py); only rows of the table are chosen by
# a click below them and the arrow keys. About three minutes.
# Usage: tools/screenshot.sh [BUILD_DIR]   (default build/release, with
# sentrova, sentrova-cli and wdsim built; ./run.sh builds the first two)
set -euo pipefail
cd "$(dirname "$0")/.."
# A session bus of its own, with the accessibility bus on it.
if [ -z "${SENTROVA_SCREENSHOT_BUS:-}" ]; then
  tools/deps.sh screenshots
  SENTROVA_SCREENSHOT_BUS=1 exec dbus-run-session -- "$0" "$@" 2> >(grep -v "^dbus-daemon\|SpiRegistry" >&2)
fi
build="$(cd "${1:-build/release}" && pwd)"
work=$(mktemp -d /tmp/sentrova-screenshot-XXXXXX)
pids=()
holders=()  # maintenances of sentrova-cli: killed outright, nothing to turn back
cleanup() {
  for p in "${holders[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
start=$SECONDS

devices=4
"$build/wdsim" --port 0 --devices "$devices" --log-entries 5 --vary --vary-reset-ms 20000 >"$work/wdsim.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q '^port ' "$work/wdsim.out" && break; sleep 0.1; done
mapfile -t ports < <(sed -n 's/^port //p' "$work/wdsim.out")
[ "${#ports[@]}" -eq "$devices" ] || { echo "screenshot: wdsim did not start: $(cat "$work/wdsim.out")" >&2; exit 1; }
# A copy of the window, so that the settings file beside it is ours alone.
cp "$build/sentrova" "$work/sentrova"
settings="$work/sentrovaSettings.ini"
{
  printf '[Options]\nPeriodicWDInfoRequestTimer=2\n'
  printf '[Watchdogs]\nCount=%s\n' "$devices"
  printf '[Watchdog0]\nName=Demo watchdog\nAddress=127.0.0.1\nPort=%s\n' "${ports[0]}"
  for i in $(seq 1 $((devices - 1))); do
    printf '[Watchdog%s]\nName=Demo rack %s\nAddress=127.0.0.1\nPort=%s\n' "$i" "$((i + 1))" "${ports[$i]}"
  done
} >"$settings"
export HOME="$work" XDG_STATE_HOME="$work/state"
cli=("$build/sentrova-cli" --config "$settings")

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
"$work/sentrova" >"$work/sentrova.log" 2>&1 &
pids+=($!)
drive() { /usr/bin/python3 tools/screenshot-driver.py "$@"; }
shot() { import -window "$1" "docs/$2.png"; echo "Wrote docs/$2.png ($(identify -format '%wx%h' "docs/$2.png"))"; }
until_second() { local s=$(( $1 - (SECONDS - start) )); [ "$s" -le 0 ] || sleep "$s"; }

main=$(xdotool search --sync --onlyvisible --name '^Sentrova$' | head -n 1)
sleep 1
drive click Connect; sleep 1
drive click "Get information"; sleep 1
drive click "Get Log"; sleep 3
shot "$main" main-window
# The other devices' logs go into the journal too, for the History page.
for i in $(seq 2 "$devices"); do "${cli[@]}" log "Demo rack $i" >/dev/null; done

drive menu Overview
overview=$(xdotool search --sync --onlyvisible --name '^Sentrova Overview$' | head -n 1)
sleep 4  # every watchdog answered, the columns fitted
drive click Acknowledge; sleep 1
shot "$overview" overview

# A maintenance held for the rest of the run.
"${cli[@]}" maintenance "Demo rack 3" --for 2h --reason "kernel update" >"$work/rack3.out" 2>&1 &
holders+=($!)

# Rows by the keyboard: every row acknowledged (none selected: the first
# one clicked on and off), then a click on the first row and the arrows.
rows() {  # how many Down from the first row, then how many Shift+Down
  xdotool mousemove --window "$overview" 60 66 click 1  # below the menu bar and the headings
  xdotool keydown ctrl click 1 keyup ctrl
  drive click Acknowledge
  xdotool click 1
  local i
  for ((i = 0; i < $1; i++)); do xdotool key Down; done
  for ((i = 0; i < $2; i++)); do xdotool key shift+Down; done
  xdotool mousemove --window "$overview" 0 0
  sleep 1
}
# The chart comes after Save picture... in the tab order; its keys show what
# hovering shows.
chart() { drive focus "Save picture..."; xdotool key Tab; sleep 0.5; [ $# -eq 0 ] || xdotool key "$@"; sleep 1; }

until_second 90  # a few resets of each in the journal
# A maintenance that nobody ends: its holder killed once resets are stopped.
"${cli[@]}" maintenance "Demo rack 4" --for 4s --reason "disk check" >"$work/rack4.out" 2>&1 &
holder=$!
holders+=($holder)
for _ in $(seq 50); do grep -q 'resets stopped' "$work/rack4.out" && break; sleep 0.1; done
{ kill -9 "$holder" && wait "$holder"; } 2>/dev/null || true
sleep 9  # its planned end and a period passed
rows 2 0        # Demo rack 3
shot "$overview" overview-maintenance

xdotool windowsize "$overview" 1280 1000; sleep 1
drive page History; sleep 3
rows 1 1        # Demo rack 2 and 3
shot "$overview" history

drive choose "24 h"; sleep 3
rows 1 0        # Demo rack 2
chart Down End  # its last reset
shot "$overview" history-24h

drive choose "1 h"; sleep 3
rows 2 1        # Demo rack 3 and 4
chart Down End
shot "$overview" history-maintenance

