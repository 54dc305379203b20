#!/usr/bin/env bash
# Ctrl+C and Ctrl+Break end sentrova-cli.exe under Wine as SIGINT and SIGTERM
# end it on Linux: watch kills its running hook (and what the hook started)
# and exits 0; a maintenance turns resets back on and exits 128+N. Ctrl+C
# reaches the whole console, the command too. Ctrl+Break goes to the command
# line started in a process group of its own; where Wine cannot send it to a
# group it reaches the command line alone (ctrlevent.exe says so), and the
# command goes on, said as after a SIGTERM to sentrova-cli alone on Linux.
# The console's closing, which Windows follows by ending the process, turns
# resets back on first, as SIGHUP does.
# Usage: ctrl.sh SENTROVA_CLI_EXE CTRLEVENT_EXE PORT_FILE
set -euo pipefail
[ -f "$3.display" ] && export DISPLAY="$(cat "$3.display")"
cli="$1" ctrl="$2" port="$(awk '/^port /{print $2; exit}' "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
win() { local p="Z:$1"; echo "${p//\//\\}"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
marker="$work/started"
# The hook: a sleeper that says it has started.
printf '@"%s" sleep 60 "%s"\r\n' "$(win "$ctrl")" "$(win "$marker")" > "$work/hook.bat"
target="127.0.0.1:$port"
: > "$work/s.ini"

# command  event  group  exit  what it says
cases=(
  "watch c shared 0 sentrova-cli is ending; killed"
  "watch break own 0 sentrova-cli is ending; killed"
  "maintenance c shared 130 resets back on (SIGINT arrived)"
  "maintenance break own 143 resets back on (SIGTERM arrived)"
  "maintenance close own 143 resets back on (SIGTERM arrived)"
)
for c in "${cases[@]}"; do
  read -r command event group code said <<<"$c"
  case "$event" in c) label=Ctrl+C ;; break) label=Ctrl+Break ;; *) label="the console's closing" ;; esac
  rm -f "$marker"
  if [ "$command" = watch ]; then
    args=(watch --period 1 --exec "$(win "$work/hook.bat")" "$target")
  else
    args=(maintenance "$target" -- "$(win "$ctrl")" sleep 60 "$(win "$marker")")
  fi
  wine "$ctrl" send "$event" "$group" "$(win "$marker")" 20 "$cli" --config "$(win "$work/s.ini")" "${args[@]}" \
    > "$work/out" 2>&1 || true
  out="$(tr -d '\r' < "$work/out")"
  grep -qx "exit $code" <<<"$out" || fail "$command, $label: not exit $code: $out"
  grep -qF "$said" <<<"$out" || fail "$command, $label: no \"$said\": $out"
  # What the command line started is gone with it, or it says it is not.
  grep -qx "sleepers 0" <<<"$out" || grep -q "was not stopped" <<<"$out" ||
    fail "$command, $label: left its child running: $out"
  how=; grep -q 'through the control routine' <<<"$out" && how=" (through the control routine)"
  echo "$command, $label$how: exit $code, $(grep '^sleepers' <<<"$out")"
done
