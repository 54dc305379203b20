#!/usr/bin/env bash
# sentrova-cli.exe under Wine against the Linux wdsim: status, set, log,
# add/list (also on a console), check, and watch --exec with a batch file. The settings file, the
# log's --output and the hook lie in a folder whose name the ANSI code page
# cannot hold: each must land, and be found, under that very name.
# Usage: cli.sh SENTROVA_CLI_EXE PORT_FILE
set -euo pipefail
# The fixture's display (fixture.sh).
[ -f "$2.display" ] && export DISPLAY="$(cat "$2.display")"
cli="$1" port="$(awk '/^port /{print $2; exit}' "$2")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dir="$work/Zähler 日本"
mkdir "$dir"
run() { { wine "$cli" --config "Z:$dir/s.ini" "$@" 2>&1 || true; } | tr -d '\r'; }
fail() { echo "FAIL: $*" >&2; exit 1; }

out="$(run add "Rack 1" "127.0.0.1:$port")"
grep -q 'Added' <<<"$out" || fail "add: $out"
out="$(run status "127.0.0.1:$port")"
grep -q '^Comm. port: *COM1$' <<<"$out" || fail "status: $out"
out="$(run list)"
grep -q "Rack 1" <<<"$out" && grep -q "$port" <<<"$out" || fail "list: $out"
tr -d '\r' < "$dir/s.ini" | grep -q '^Address=127.0.0.1$' || fail "the settings file: $(ls -R "$work")"

# On a console (a terminal here), names beyond the code page show as they are.
out="$(run add "Zähler 日本" "127.0.0.1:$port")"
out="$(script -qc "wine \"$cli\" --config \"Z:$dir/s.ini\" list" /dev/null </dev/null 2>&1 |
  sed 's/\x1b\[[?0-9;]*[a-zA-Z]//g' | tr -d '\r')"
grep -q "Zähler 日本" <<<"$out" || fail "list on a console: $out"

out="$(run set "Rack 1" --trigger-time 700000)"
out="$(run status "Rack 1")"
grep -q '^Trigger time: *700000$' <<<"$out" || fail "set then status: $out"

out="$(run log "Rack 1")"
grep -q '^0001: Cntr 0001' <<<"$out" || fail "log: $out"
out="$(run log "Rack 1" --output "Z:$dir/log.csv")"
grep -q '^1,' "$dir/log.csv" 2>/dev/null || fail "log --output: $out; $(ls -R "$work")"

set +e
out="$(wine "$cli" --config "Z:$dir/s.ini" check "Rack 1" 2>&1 | tr -d '\r')"; rc=${PIPESTATUS[0]}
set -e
[ "$rc" -le 1 ] && grep -q '|' <<<"$out" || fail "check ($rc): $out"

# A batch file as the hook: the events' variables reach it.
winwork="Z:${work//\//\\}"
printf '@echo %%SENTROVA_EVENT%% %%SENTROVA_WATCHDOG%% >> "%s\\hook.txt"\r\n' "$winwork" > "$dir/hook.bat"
(wine "$cli" --config "Z:$dir/s.ini" watch --period 1 --exec "Z:$dir/hook.bat" "Rack 1" > "$work/watch.out" 2>&1 &
 echo $! > "$work/watch.pid")
for _ in $(seq 150); do grep -q 'Rack 1' "$work/hook.txt" 2>/dev/null && break; sleep 0.1; done
kill "$(cat "$work/watch.pid")" 2>/dev/null || true
grep -q 'resets_rose Rack 1' "$work/hook.txt" 2>/dev/null || fail "watch --exec: $(cat "$work/watch.out")"
echo "cli under Wine: ok"
