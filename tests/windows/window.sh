#!/usr/bin/env bash
# sentrova.exe under Wine on Xvfb: started with a settings file beside it that
# lists the Linux wdsim, connected, "Get information" pressed, and its values
# read back through Win32 (wininspect.exe). With SHOT set, a screenshot there.
# With --installed, the program runs where it is, with the settings it finds
# itself (the installer's test gives it some listing the wdsim).
# Usage: window.sh SENTROVA_EXE WININSPECT_EXE PORT_FILE [--installed]
set -euo pipefail
# The fixture's display (fixture.sh).
[ -f "$3.display" ] && export DISPLAY="$(cat "$3.display")"
exe="$1" inspect="$2" port="$(awk '/^port /{print $2; exit}' "$3")"
work="$(mktemp -d)"
cleanup() {
  # Waited for: an installed program still running could not be uninstalled.
  [ -n "${app:-}" ] && { kill "$app" 2>/dev/null; wait "$app" 2>/dev/null; } || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; cat "$work/app.log" >&2 2>/dev/null; wine "$inspect" Sentrova dump 2>/dev/null | tr -d '\r' >&2 || true; exit 1; }
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 120); do [ -e "/tmp/.X11-unix/X$n" ] || break; done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
fi
if [ "${4:-}" = --installed ]; then
  start() { (cd "$work" && exec wine "$exe") >"$work/app.log" 2>&1 & app=$!; }
else
  # A portable copy: the settings file beside the program, in a folder whose
  # name the ANSI code page cannot hold.
  copy="$work/Zähler 日本"
  mkdir "$copy"
  cp "$exe" "$copy/sentrova.exe"
  printf '[Watchdogs]\r\nCount=1\r\n[Watchdog0]\r\nName=Rack 1\r\nAddress=127.0.0.1\r\nPort=%s\r\n' "$port" \
    > "$copy/sentrovaSettings.ini"
  start() { (cd "$copy" && exec wine sentrova.exe) >"$work/app.log" 2>&1 & app=$!; }
fi
ask() { wine "$inspect" Sentrova "$@" 2>/dev/null | tr -d '\r'; }
start
wine "$inspect" Sentrova wait 60 || fail "the window did not open"
ask click Connect >/dev/null || fail "no Connect button"
ok=
for i in $(seq 100); do
  # A click that reached the window before it was ready to act on it (a
  # loaded machine, Wine's first start) is given again.
  if [ $((i % 15)) -eq 0 ]; then ask click Connect >/dev/null || true; fi
  ask click "Get information" >/dev/null || true
  [ "$(ask after 'Comm. port:')" = COM1 ] && { ok=1; break; }
  sleep 0.2
done
[ -n "$ok" ] || fail "the comm. port never read COM1"
triggers="$(ask after 'Triggers count:')"
[ "${triggers:-0}" -gt 0 ] 2>/dev/null || fail "triggers count \"$triggers\""
resets="$(ask after 'Resets count:')"
[ -n "$resets" ] || fail "no resets count"
echo "window under Wine: comm. port COM1, triggers count $triggers, resets count $resets"
if [ -n "${SHOT:-}" ]; then
  sleep 1
  id="$(xwininfo -root -tree | awk '/"Sentrova/ {print $1; exit}')"
  import -window "${id:-root}" "$SHOT"
fi
