#!/usr/bin/env bash
# The Windows tests' shared pieces, set up once per ctest run: an X display
# (Xvfb; its name in $PORT_FILE.display), a Wine prefix with a server that
# stays up between tests (a test then starts in well under a second), and the
# Linux wdsim on a free port, written to $PORT_FILE. Every test runs Wine on
# that one display: Wine's desktop process, once started without one, would
# serve the later windows without one.
# Usage: fixture.sh start|stop WDSIM PORT_FILE   (WINEPREFIX set by ctest)
set -euo pipefail
what="$1" wdsim="$2" portfile="$3"
pidfile="$portfile.pid"
case "$what" in
  start)
    mkdir -p "$WINEPREFIX"
    for n in $(seq 90 140); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break; done
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 </dev/null &
    echo $! > "$portfile.xvfb"
    for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
    echo ":$n" > "$portfile.display"
    export DISPLAY=":$n"
    wineserver -p >/dev/null 2>&1 </dev/null
    wineboot -i >/dev/null 2>&1 </dev/null || true
    rm -f "$portfile"
    # Resets every 2 s, so that watch has events to hand its hook.
    "$wdsim" --port 0 --vary --vary-reset-ms 2000 --log-entries 3 > "$portfile" 2>/dev/null </dev/null &
    echo $! > "$pidfile"
    for _ in $(seq 100); do grep -q '^port ' "$portfile" 2>/dev/null && exit 0; sleep 0.1; done
    echo "wdsim did not start" >&2
    exit 1 ;;
  stop)
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
    rm -f "$pidfile"
    wineserver -k 2>/dev/null || true
    [ -f "$portfile.xvfb" ] && kill "$(cat "$portfile.xvfb")" 2>/dev/null || true
    rm -f "$portfile.xvfb" "$portfile.display" ;;
esac
