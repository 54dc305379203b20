#!/usr/bin/env bash
# The webhook example of `sentrova-cli watch --exec` (packaging/examples/hooks/
# webhook) against a receiver on 127.0.0.1: a reset is posted as the very
# journal line watch printed and wrote, as JSON; a receiver that is gone is
# curl's exit status 7 in watch's log, one that hangs its exit status 28
# before watch would kill the run; without a URL it says so.
# Usage: webhook_hook.sh EXPORTER WDSIM TOOL CLI
source "$(dirname "$0")/lib.sh"
need curl; need jq; need python3
hook="$(cd "$(dirname "$0")/../../packaging/examples/hooks" && pwd)/webhook"
[ -x "$hook" ] || fail "$hook is not executable"

start_wdsim device --log-entries 4
start_receiver hook
start_receiver hung --silent

# start_watch NAME URL: watch over the device with the hook, posting to URL.
start_watch() {
  SENTROVA_WEBHOOK_URL="$2" XDG_STATE_HOME="$work/$1-state" \
    "$cli_bin" watch "127.0.0.1:$device_port" --period 1 --json --exec "$hook" \
    >"$work/$1.out" 2>"$work/$1.log" &
  pids+=($!)
  printf -v "${1}_pid" '%s' "$!"
  wait_for 5 grep -q 'watching 1 watchdog' "$work/$1.log" || fail "watch $1 did not start"
}
lines() { [ -f "$1" ] && wc -l <"$1" || echo 0; }
# has_lines FILE N: FILE has N lines or more.
has_lines() { [ "$(lines "$1")" -ge "$2" ]; }

start_watch watch "http://127.0.0.1:$hook_port/sentrova?token=a%20b"
start_watch stuck "http://127.0.0.1:$hung_port/sentrova"
sleep 2  # the reset must come after a first reply to compare with
"$tool_bin" reset "127.0.0.1:$device_port" || fail "the reset was not sent"
wait_for 15 has_lines "$work/hook.jsonl" 1 || fail "nothing reached the receiver: $(cat "$work/watch.log")"
sleep 1  # nothing more comes
[ "$(lines "$work/hook.jsonl")" -eq 1 ] || fail "$(lines "$work/hook.jsonl") requests for one event"
[ "$(lines "$work/watch.out")" -eq 1 ] || fail "watch printed $(lines "$work/watch.out") events"
event="$(cat "$work/watch.out")"
[ "$(cat "$work/watch-state/sentrova/overview-events.jsonl")" = "$event" ] || fail "the journal differs from the output"
jq -e --arg e "$event" '.path == "/sentrova?token=a%20b" and .content_type == "application/json" and .body == $e' \
  "$work/hook.jsonl" >/dev/null || fail "the request: $(cat "$work/hook.jsonl"); the event: $event"
jq -e '.event == "resets_rose" and .old == 4 and .new == 5' <<<"$event" >/dev/null || fail "the event: $event"
echo "ok: the reset posted as the journal's object: $event"

# The receiver is gone: the hook fails, watch says so and goes on.
kill -TERM "$hook_pid" 2>/dev/null || true
wait_for 5 bash -c "! kill -0 $hook_pid 2>/dev/null" || fail "the receiver did not stop"
"$tool_bin" reset "127.0.0.1:$device_port" || fail "the second reset was not sent"
wait_for 15 grep -q "exec $hook for resets_rose of 127.0.0.1:$device_port: exit status 7" "$work/watch.log" ||
  fail "no exit status 7 for an absent receiver: $(cat "$work/watch.log")"
kill -0 "$watch_pid" || fail "watch ended"
[ "$(lines "$work/watch.out")" -eq 2 ] || fail "the second reset was not printed"
echo "ok: an absent receiver is exit status 7 in watch's log"

# The receiver that hangs got both resets: curl gives up first (status 28),
# within its 8 s, before watch's 10 s limit would kill the run.
timeouts() { [ "$(grep -c 'exit status 28' "$work/stuck.log")" -ge 2 ]; }
wait_for 25 timeouts ||
  fail "no exit status 28 for a receiver that hangs: $(cat "$work/stuck.log")"
! grep -q 'killed' "$work/stuck.log" || fail "watch killed the hook: $(cat "$work/stuck.log")"
echo "ok: a receiver that hangs is exit status 28, before watch kills the run"

# Run by hand without the URL, or without an event.
out="$(SENTROVA_JSON='{}' "$hook" 2>&1)" && fail "ran without a URL"
[ "$out" = "webhook: SENTROVA_WEBHOOK_URL is not set" ] || fail "without a URL: $out"
out="$(env -u SENTROVA_JSON SENTROVA_WEBHOOK_URL="http://127.0.0.1:$hung_port/" "$hook" 2>&1)" && fail "ran without an event"
[[ "$out" == "webhook: SENTROVA_JSON holds no event"* ]] || fail "without an event: $out"
echo "ok: without a URL or an event it says so"
