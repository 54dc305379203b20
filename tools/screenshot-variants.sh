#!/usr/bin/env bash
# The main window, the Overview and its History page under a dark theme
# (GTK_THEME=Adwaita:dark) and at twice the scale (GDK_SCALE=2, on a
# 2560x1600 screen), from the demo: docs/*-dark.png and docs/*-scale2.png.
# The windows are driven through the accessibility bus by the names of their
# controls (tools/screenshot-driver.py), so no click depends on a layout; the
# Overview's table gets a selected row by a click below its rows and Down.
# Usage: tools/screenshot-variants.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh screenshots
build="$(cd "${1:-build/release}" && pwd)"
root=$PWD
work=$(mktemp -d /tmp/sentrova-variants-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

devices=4
"$build/wdsim" --port 0 --devices "$devices" --log-entries 5 >"$work/wdsim.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q '^port ' "$work/wdsim.out" && break; sleep 0.1; done
mapfile -t ports < <(sed -n 's/^port //p' "$work/wdsim.out")
[ "${#ports[@]}" -eq "$devices" ] || { echo "screenshot: wdsim did not start" >&2; exit 1; }

shoot() {  # suffix screen scale, then the environment of the window
  local suffix=$1 screen=$2 scale=$3
  shift 3
  local dir="$work/$suffix"
  mkdir -p "$dir"
  cp "$build/sentrova" "$dir/sentrova"
  {
    printf '[Watchdogs]\nCount=%s\n' "$devices"
    printf '[Watchdog0]\nName=Demo watchdog\nAddress=127.0.0.1\nPort=%s\n' "${ports[0]}"
    for i in $(seq 1 $((devices - 1))); do
      printf '[Watchdog%s]\nName=Demo rack %s\nAddress=127.0.0.1\nPort=%s\n' "$i" "$((i + 1))" "${ports[$i]}"
    done
  } >"$dir/sentrovaSettings.ini"
  # A display of its own (xvfb-run finds a free one), and a session bus of
  # its own with the accessibility bus.
  env HOME="$dir" XDG_STATE_HOME="$dir/state" ROOT="$root" DIR="$dir" SUFFIX="$suffix" SCALE="$scale" "$@" \
    xvfb-run -a -s "-screen 0 ${screen}x24 -nolisten tcp" dbus-run-session -- bash -c '
    set -eu
    drive() { /usr/bin/python3 "$ROOT/tools/screenshot-driver.py" "$@"; }
    "$DIR/sentrova" >"$DIR/sentrova.log" 2>&1 &
    app=$!
    trap "kill $app 2>/dev/null || true" EXIT
    main=$(xdotool search --sync --onlyvisible --name "^Sentrova\$" | head -n 1)
    sleep 1
    drive click Connect; sleep 1
    drive click "Get information"; sleep 1
    drive click "Get Log"; sleep 3
    import -window "$main" "$ROOT/docs/main-window-$SUFFIX.png"
    drive menu Overview
    overview=$(xdotool search --sync --onlyvisible --name "^Sentrova Overview\$" | head -n 1)
    sleep 4
    # A click into the table below its rows, then Down: a row selected, so
    # the shot shows how a selected row keeps the colour of its state.
    eval "$(xdotool getwindowgeometry --shell "$overview")"
    xdotool mousemove --window "$overview" $((WIDTH / 2)) $((HEIGHT * 2 / 5)) click 1
    xdotool key Down; sleep 1
    import -window "$overview" "$ROOT/docs/overview-$SUFFIX.png"
    drive page History; sleep 3
    # The first row, below the menu bar and the header of the table: its time line.
    xdotool mousemove --window "$overview" $((60 * SCALE)) $((66 * SCALE)) click 1; sleep 2
    xdotool mousemove --window "$overview" 0 0; sleep 1
    import -window "$overview" "$ROOT/docs/history-$SUFFIX.png"
  ' 2> >(grep -v "^dbus-daemon\|SpiRegistry" >&2)
  for f in main-window overview history; do
    echo "Wrote docs/$f-$suffix.png ($(identify -format '%wx%h' "docs/$f-$suffix.png"))"
  done
}

shoot dark 1600x1200 1 GTK_THEME=Adwaita:dark
shoot scale2 2560x1600 2 GDK_SCALE=2
