#!/usr/bin/env bash
# The notification hooks (packaging/examples/hooks/) against real receivers on
# 127.0.0.1: notify_receiver.py for the HTTP services (each request checked
# as the service's API documents it), a fake sendmail in PATH, a real
# mosquitto broker with mosquitto_sub. Each hook runs through watch --exec on
# a reset of wdsim and through watch --test-event; a receiver that is gone is
# one line and exit status 1 while watch goes on; one that never answers
# ends the hook within its time limit, before watch would kill it; the MQTT
# watcher's status goes offline when it stops.
# Usage: notify_hooks.sh EXPORTER WDSIM TOOL CLI
source "$(dirname "$0")/../exporter/lib.sh"
need curl; need jq; need python3; need mosquitto; need mosquitto_pub; need mosquitto_sub
hooks="$(cd "$(dirname "$0")/../../packaging/examples/hooks" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
http_hooks=(ntfy gotify telegram slack discord teams)
all_hooks=("${http_hooks[@]}" mail mqtt)
secret="tok-$RANDOM$RANDOM"

# The HTTP receiver, and one that accepts and never answers.
python3 "$here/notify_receiver.py" "$work/http.jsonl" "$secret" >"$work/http.port" 2>"$work/http.log" &
pids+=($!); http_pid=$!
wait_for 5 grep -q '^port ' "$work/http.port" || fail "the receiver did not start"
rp="$(sed -n 's/^port //p' "$work/http.port")"
start_receiver hung --silent
gone_port="$("$tool_bin" free-port)"

# The broker, with a password (one with a space: it must survive the options file).
mq_port="$("$tool_bin" free-port)"
mosquitto_passwd -b -c "$work/mq.passwd" watcher 'pass word' >/dev/null
chmod 644 "$work/mq.passwd"
# Run as root, mosquitto would become the user mosquitto, who cannot read $work.
printf 'listener %s 127.0.0.1\nallow_anonymous false\npassword_file %s\npersistence false\nuser %s\n' \
  "$mq_port" "$work/mq.passwd" "$(id -un)" >"$work/mq.conf"
mosquitto -c "$work/mq.conf" >"$work/mosquitto.log" 2>&1 &
pids+=($!)
printf 'pass word\n' >"$work/mq.password"
mkdir -p "$work/sub" && printf -- '-h 127.0.0.1\n-p %s\n-u watcher\n-P pass word\n' "$mq_port" >"$work/sub/mosquitto_sub"
sub() { XDG_CONFIG_HOME="$work/sub" mosquitto_sub "$@"; }
wait_for 5 grep -q 'running' "$work/mosquitto.log" || fail "mosquitto did not start: $(cat "$work/mosquitto.log")"

# A sendmail that keeps each mail it is given; FAKE_SENDMAIL=hang makes it hang.
mkdir -p "$work/bin" "$work/mail"
cat >"$work/bin/sendmail" <<SH
#!/bin/sh
[ "\${FAKE_SENDMAIL:-}" = hang ] && exec sleep 60
[ "\$*" = "-oi -t" ] || { echo "sendmail: arguments \$*" >&2; exit 64; }
cat >"$work/mail/\$(date +%s%N).eml"
SH
chmod +x "$work/bin/sendmail"
export PATH="$work/bin:$PATH"

# Settings of every hook: secrets from the environment and from files.
printf '%s\n' "$secret" >"$work/gotify.token"
printf '%s\n' "http://127.0.0.1:$rp/discord/api/webhooks/1234/$secret" >"$work/discord.url"
export SENTROVA_NTFY_URL="http://127.0.0.1:$rp/ntfy/rack-alerts" SENTROVA_NTFY_TOKEN="$secret"
export SENTROVA_GOTIFY_URL="http://127.0.0.1:$rp/gotify/" SENTROVA_GOTIFY_TOKEN_FILE="$work/gotify.token"
export SENTROVA_TELEGRAM_TOKEN="$secret" SENTROVA_TELEGRAM_CHAT=-100123 SENTROVA_TELEGRAM_API="http://127.0.0.1:$rp/telegram"
export SENTROVA_SLACK_URL="http://127.0.0.1:$rp/slack/services/T000/B000/$secret"
export SENTROVA_DISCORD_URL_FILE="$work/discord.url"
export SENTROVA_TEAMS_URL="http://127.0.0.1:$rp/teams/webhookb2/$secret"
export SENTROVA_MAIL_TO="ops@example.org, oncall@example.org" SENTROVA_MAIL_FROM="Sentrova <wd@example.org>"
export SENTROVA_MQTT_HOST=127.0.0.1 SENTROVA_MQTT_PORT="$mq_port" SENTROVA_MQTT_USER=watcher
export SENTROVA_MQTT_PASSWORD_FILE="$work/mq.password" SENTROVA_MQTT_PREFIX=site1

start_wdsim device --log-entries 2
name='Rack 12 & <Co> "é"'
config="$(settings "$name=$device_port")"
address="127.0.0.1:$device_port"
id="127_0_0_1_$device_port"

# start_watch HOOK [VAR=VALUE...]: watch over the device with the hook.
start_watch() {
  local h="$1"; shift
  mkdir -p "$work/tmp-$h"
  env "$@" XDG_STATE_HOME="$work/state-$h" XDG_RUNTIME_DIR="$work/run-$h" TMPDIR="$work/tmp-$h" \
    "$cli_bin" --config "$config" watch --period 1 --json --exec "$hooks/$h" \
    >"$work/watch-$h.out" 2>"$work/watch-$h.log" &
  pids+=($!)
  printf -v "watch_${h}_pid" '%s' "$!"
}
mkdir -p "$work"/run-{ntfy,gotify,telegram,slack,discord,teams,mail,mqtt,gone}
for h in "${all_hooks[@]}"; do start_watch "$h"; done
# The same slack hook towards a receiver that is gone.
env SENTROVA_SLACK_URL="http://127.0.0.1:$gone_port/slack/x" XDG_STATE_HOME="$work/state-gone" \
  "$cli_bin" --config "$config" watch --period 1 --exec "$hooks/slack" >"$work/watch-gone.out" 2>"$work/watch-gone.log" &
pids+=($!); gone_watch_pid=$!
started() { for h in "${all_hooks[@]}" gone; do grep -q 'watching 1 watchdog' "$work/watch-$h.log" || return 1; done; }
wait_for 5 started || fail "a watch did not start"
sleep 2  # the reset must come after a first reply to compare with
"$tool_bin" reset "$address" || fail "the reset was not sent"

records() { if [ -f "$work/http.jsonl" ]; then jq -s "$1" "$work/http.jsonl"; else jq -n '[]' | jq "$1"; fi; }
all_posted() {
  [ "$(records '[.[] | select(.body | test("resets rose"))] | length')" -ge 6 ] &&
    [ "$(ls "$work/mail" | wc -l)" -ge 1 ] &&
    grep -q 'exit status 1' "$work/watch-gone.log"
}
wait_for 15 all_posted || fail "not every hook delivered: $(cat "$work/http.jsonl" 2>/dev/null; cat "$work"/watch-*.log)"
event="$(cat "$work/watch-ntfy.out")"
jq -e '.event == "resets_rose" and .old == 2 and .new == 3' <<<"$event" >/dev/null || fail "the event: $event"
when="$(date -d "$(jq -r .time <<<"$event")" +%H:%M)"
message="$name ($address): resets rose from 2 to 3 at $when"
title="$name: host reset"

# has SERVICE JQ: the service's one record of the reset passes JQ, without problems.
has() {
  local r
  r="$(records "[.[] | select(.service == \"$1\" and (.body | test(\"resets rose\")))]")"
  jq -e --arg m "$message" --arg t "$title" --arg s "$secret" \
    "length == 1 and (.[0].problems == []) and (.[0] | $2)" <<<"$r" >/dev/null ||
    fail "$1: $r"
}
body() { printf '(.body | fromjson | %s)' "$1"; }
has ntfy '.path == "/ntfy/rack-alerts" and .body == $m and .headers.Priority == "5"
  and .headers.Authorization == "Bearer " + $s and (.headers.Title | startswith("=?UTF-8?B?"))'
# The title, RFC 2047: the name's é is UTF-8 in base64.
t="$(records '[.[] | select(.service == "ntfy")][0].headers.Title' | jq -r . | sed 's/^=?UTF-8?B?\(.*\)?=$/\1/' | base64 -d)"
[ "$t" = "$title" ] || fail "ntfy title: $t"
has gotify "$(body '.title == $t and .message == $m and .priority == 8')"
has telegram "$(body '.chat_id == "-100123" and .text == "🚨 " + $t + "\n" + $m and .disable_notification == false')"
has slack "$(body '.text == ":rotating_light: *Rack 12 &amp; &lt;Co&gt; \"é\": host reset*\n" + ($m | gsub("&"; "&amp;") | gsub("<"; "&lt;") | gsub(">"; "&gt;"))')"
has discord "$(body '.allowed_mentions.parse == [] and .embeds[0].title == $t and .embeds[0].description == $m and .embeds[0].color == 13632027')"
has teams "$(body '.attachments[0].content.body[0].text == $t and .attachments[0].content.body[0].color == "Attention" and .attachments[0].content.body[1].text == $m')"
echo "ok: a reset reached ntfy, Gotify, Telegram, Slack, Discord and Teams as their APIs take it: $message"

mail="$(cat "$work"/mail/*.eml)"
grep -qx 'To: ops@example.org, oncall@example.org' <<<"$mail" || fail "mail: $mail"
grep -qx 'From: Sentrova <wd@example.org>' <<<"$mail" || fail "mail: $mail"
grep -qx 'X-Priority: 1 (Highest)' <<<"$mail" || fail "mail: $mail"
subject="$(sed -n 's/^Subject: =?UTF-8?B?\(.*\)?=$/\1/p' <<<"$mail" | base64 -d)"
[ "$subject" = "[Sentrova] $title" ] || fail "mail subject: $subject"
grep -qxF "$message" <<<"$mail" || fail "mail body: $mail"
echo "ok: the mail went to sendmail -oi -t with From, To, priority and the subject $subject"

# The broker keeps the state, the discovery and the watcher's status.
value() { sed -n "s|^$1 ||p" <<<"$retained"; }
# The hook's last publish is the event; the retained ones came before it.
mqtt_done() {
  retained="$(sub -t 'site1/#' -t 'homeassistant/#' -v -W 1 --retained-only 2>/dev/null || true)"
  [ -n "$(value "site1/$id/attributes")" ] && ! grep -q 'mqtt for resets_rose' "$work/watch-mqtt.log"
}
wait_for 10 mqtt_done || true
[ "$(value "site1/$id/state")" = "host reset" ] || fail "mqtt state: $retained"
[ "$(value "site1/$id/resets")" = 3 ] || fail "mqtt resets: $retained"
[ "$(value site1/status)" = online ] || fail "mqtt status: $retained"
jq -e --arg n "$name" '.last_event == "resets_rose" and .watchdog == $n' <<<"$(value "site1/$id/attributes")" >/dev/null ||
  fail "mqtt attributes: $retained"
for c in "sensor/sentrova_$id/state" "sensor/sentrova_$id/resets" "binary_sensor/sentrova_$id/resets_stopped"; do
  jq -e --arg n "$name" --arg p "site1/$id/" \
    '.device.name == $n and (.state_topic | startswith($p)) and .availability_topic == "site1/status" and (.unique_id | length > 0)' \
    <<<"$(value "homeassistant/$c/config")" >/dev/null || fail "mqtt discovery $c: $retained"
done
[ "$(value "homeassistant/binary_sensor/sentrova_$id/resets_stopped/config" | jq -r .name)" = "Resets stopped" ] ||
  fail "no resets stopped sensor"
echo "ok: MQTT has the retained state, resets, status online and the discovery of three entities"

# The hook towards a receiver that is gone: one line, and watch goes on.
[ "$(grep -c 'slack: not sent' "$work/watch-gone.log")" -eq 1 ] || fail "gone: $(cat "$work/watch-gone.log")"
grep -q "slack: not sent: no connection to http://127.0.0.1:$gone_port (curl exit status 7)" "$work/watch-gone.log" ||
  fail "gone: $(cat "$work/watch-gone.log")"
! grep -q "$secret" "$work"/watch-*.log || fail "a secret in a log"
kill -0 "$gone_watch_pid" || fail "watch ended after the hook failed"
echo "ok: a receiver that is gone is one line in watch's log, and watch goes on"

# Every hook through --test-event: exit 0, the test marked as such.
for h in "${all_hooks[@]}"; do
  [ "$h" = mqtt ] && { sub -t "site1/$id/event" -C 1 -W 5 >"$work/mqtt-test.json" 2>/dev/null & sub_pid=$!; sleep 0.3; }
  out="$(XDG_RUNTIME_DIR="$work/run-mqtt" "$cli_bin" --config "$config" watch --test-event "$name" --exec "$hooks/$h")" ||
    fail "--test-event $h: $out"
  [ "$(tail -n 1 <<<"$out")" = "sentrova-cli: $hooks/$h exit status 0" ] || fail "--test-event $h: $out"
done
wait "$sub_pid" || fail "no test event on MQTT"
jq -e '.event == "test"' "$work/mqtt-test.json" >/dev/null || fail "the MQTT test event: $(cat "$work/mqtt-test.json")"
tests="$(records '[.[] | select(.body | test("TEST - "))]')"
jq -e 'length == 6 and all(.problems == []) and ([.[].service] | sort) == ["discord","gotify","ntfy","slack","teams","telegram"]' \
  <<<"$tests" >/dev/null || fail "test events: $tests"
jq -e '.[] | select(.service == "ntfy") | .headers.Priority == "3"' <<<"$tests" >/dev/null || fail "ntfy test priority"
jq -e '.[] | select(.service == "telegram") | .body | fromjson | .disable_notification == true' <<<"$tests" >/dev/null ||
  fail "telegram test notification"
grep -l 'Subject: \[Sentrova\] TEST - ' "$work"/mail/*.eml >/dev/null ||
  grep -q 'watch --test-event' "$work"/mail/*.eml || fail "no test mail"
echo "ok: --test-event ran each hook once with exit status 0; the messages say TEST"

# Receivers that never answer: each hook ends within its limit, before
# watch's 10 s, and says so in one line.
hung="http://127.0.0.1:$hung_port"
for h in "${all_hooks[@]}"; do
  (
    start=$(date +%s%N)
    out="$(env SENTROVA_NTFY_URL="$hung/n" SENTROVA_GOTIFY_URL="$hung" SENTROVA_TELEGRAM_API="$hung" \
      SENTROVA_SLACK_URL="$hung/s" SENTROVA_DISCORD_URL_FILE= SENTROVA_DISCORD_URL="$hung/d" SENTROVA_TEAMS_URL="$hung/t" \
      SENTROVA_MQTT_PORT="$hung_port" FAKE_SENDMAIL=hang XDG_RUNTIME_DIR="$work/run-mqtt" \
      "$cli_bin" --config "$config" watch --test-event "$name" --exec "$hooks/$h")" && rc=0 || rc=$?
    printf '%s %s %s\n' "$h" "$rc" "$(( ($(date +%s%N) - start) / 1000000 ))" >"$work/hung-$h.result"
    printf '%s\n' "$out" >"$work/hung-$h.out"
  ) &
done
wait_for 15 bash -c "[ \$(ls $work/hung-*.result 2>/dev/null | wc -l) -eq ${#all_hooks[@]} ]" || fail "a hook did not end"
for h in "${all_hooks[@]}"; do
  read -r _ rc ms <"$work/hung-$h.result"
  [ "$rc" -eq 1 ] && [ "$ms" -lt 9500 ] || fail "$h against a receiver that hangs: status $rc after $ms ms: $(cat "$work/hung-$h.out")"
  grep -q "exit status 1" "$work/hung-$h.out" && ! grep -q killed "$work/hung-$h.out" ||
    fail "$h against a receiver that hangs: $(cat "$work/hung-$h.out")"
  grep -Eq "$h: not sent: (no answer|.*did not finish)" "$work/hung-$h.out" || fail "$h: $(cat "$work/hung-$h.out")"
done
echo "ok: against receivers that never answer every hook ended with one line within its limit ($(cat "$work"/hung-*.result | awk '{print $1 " " $3 " ms"}' | paste -sd, -))"

# The watcher stops: its status goes offline on the broker.
kill -TERM "$watch_mqtt_pid"
offline() { [ "$(sub -t site1/status -C 1 -W 2 2>/dev/null)" = offline ]; }
wait_for 10 offline || fail "the status stayed $(sub -t site1/status -C 1 -W 2)"
# The keeper's options (the password) and the hook's go with them.
tmp_empty() { [ -z "$(ls -A "$work/tmp-mqtt")" ] && [ -z "$(ls -A "$work/run-mqtt")" ]; }
wait_for 5 tmp_empty || fail "left behind: $(ls -A "$work/tmp-mqtt" "$work/run-mqtt")"
echo "ok: the watcher's MQTT status went offline when it stopped, and its keeper left no file"

# Run by hand without a setting or an event.
out="$(SENTROVA_EVENT=test env -u SENTROVA_NTFY_URL "$hooks/ntfy" 2>&1)" && fail "ntfy ran without a URL"
[ "$out" = "ntfy: SENTROVA_NTFY_URL (or SENTROVA_NTFY_URL_FILE) is not set" ] || fail "without a URL: $out"
out="$(env -u SENTROVA_EVENT "$hooks/gotify" 2>&1)" && fail "gotify ran without an event"
[[ "$out" == "gotify: SENTROVA_EVENT holds no event"* ]] || fail "without an event: $out"
out="$(SENTROVA_EVENT=test SENTROVA_GOTIFY_TOKEN=wrong SENTROVA_GOTIFY_TOKEN_FILE= "$hooks/gotify" 2>&1)" && fail "a wrong token passed"
[ "$out" = "gotify: not sent: http://127.0.0.1:$rp answered HTTP 401" ] || fail "a wrong token: $out"
echo "ok: a missing setting, a missing event and a wrong token each say so"
