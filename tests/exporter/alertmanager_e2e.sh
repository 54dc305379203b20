#!/usr/bin/env bash
# The shipped alert rules end to end: a simulated watchdog, the exporter, a
# real Prometheus with a copy of packaging/prometheus/sentrova-alerts.yml
# whose for: times are cut to 3 s, a real Alertmanager and a webhook receiver,
# all on 127.0.0.1 with free ports and a temporary data directory. A reset
# delivers SentrovaHostReset to the webhook, triggers that stop deliver
# SentrovaResetImminent, and a device that stops delivers SentrovaWatchdogDown;
# nothing else arrives. Every wait is bounded.
# Usage: alertmanager_e2e.sh EXPORTER WDSIM TOOL CLI
source "$(dirname "$0")/lib.sh"
need prometheus; need promtool; need prometheus-alertmanager; need amtool; need curl; need jq; need python3
rules="$(cd "$(dirname "$0")/../../packaging/prometheus" && pwd)/sentrova-alerts.yml"

# The test's copy of the rules: only the for: times differ.
sed -E 's/^( +for: ).*/\13s/' "$rules" >"$work/rules.yml"
[ "$(grep -c '^ *for: ' "$rules")" -gt 0 ] && [ "$(grep -c '^ *for: ' "$work/rules.yml")" = "$(grep -c '^ *for: 3s$' "$work/rules.yml")" ] \
  || fail "the for: times were not shortened"
diff <(grep -v '^ *for: ' "$rules") <(grep -v '^ *for: ' "$work/rules.yml") >/dev/null || fail "the copy differs beyond for:"
promtool check rules "$work/rules.yml" >"$work/promtool.log" 2>&1 || fail "promtool check rules on the copy"

start_wdsim device --comm-port ttyS0
# Trigger time 6 s: half of it passes 3 s after the triggers stop.
XDG_STATE_HOME="$work/state" "$cli_bin" set "127.0.0.1:$device_port" --trigger-time 6000 >"$work/set.log" 2>&1 \
  || fail "sentrova-cli set --trigger-time: $(cat "$work/set.log")"
start_exporter --config "$(settings "rack=$device_port")"
start_receiver hook
am_port="$("$tool_bin" free-port)"
prom_port="$am_port"
for _ in 1 2 3 4 5; do  # both are free now, and must differ
  [ "$prom_port" != "$am_port" ] && break
  prom_port="$("$tool_bin" free-port)"
done
[ "$prom_port" != "$am_port" ] || fail "no second free port"

cat >"$work/alertmanager.yml" <<YAML
route:
  receiver: hook
  group_by: [alertname, instance]
  group_wait: 1s
  group_interval: 1s
  repeat_interval: 1h
receivers:
  - name: hook
    webhook_configs:
      - url: http://127.0.0.1:$hook_port/alerts
        send_resolved: false
YAML
amtool check-config "$work/alertmanager.yml" >"$work/amtool.log" 2>&1 || { cat "$work/amtool.log"; fail "alertmanager config"; }
# No cluster address: it would listen on every interface.
prometheus-alertmanager --config.file="$work/alertmanager.yml" --storage.path="$work/alertmanager" \
  --web.listen-address="127.0.0.1:$am_port" --cluster.listen-address= >"$work/alertmanager.log" 2>&1 &
pids+=($!)

cat >"$work/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
rule_files:
  - $work/rules.yml
alerting:
  alertmanagers:
    - static_configs:
        - targets: ['127.0.0.1:$am_port']
scrape_configs:
  - job_name: sentrova
    metrics_path: /probe
    static_configs:
      - targets: [rack]
    relabel_configs:
      - source_labels: [__address__]
        target_label: __param_target
      - source_labels: [__param_target]
        target_label: instance
      - target_label: __address__
        replacement: 127.0.0.1:$exporter_port
  - job_name: sentrova_exporter
    static_configs:
      - targets: ['127.0.0.1:$exporter_port']
YAML
promtool check config "$work/prometheus.yml" >"$work/promtool.log" 2>&1 || { cat "$work/promtool.log"; fail "prometheus config"; }
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
  --web.listen-address="127.0.0.1:$prom_port" --web.console.templates=/etc/prometheus/consoles \
  --web.console.libraries=/etc/prometheus/console_libraries >"$work/prometheus.log" 2>&1 &
pids+=($!)
wait_for 30 curl -sf --max-time 2 "http://127.0.0.1:$am_port/-/ready" -o /dev/null || fail "Alertmanager did not become ready"
wait_for 30 curl -sf --max-time 2 "http://127.0.0.1:$prom_port/-/ready" -o /dev/null || fail "Prometheus did not become ready"

query() {
  curl -sf --max-time 5 "http://127.0.0.1:$prom_port/api/v1/query" --data-urlencode "query=$1" |
    jq -r '.data.result[0].value[1] // empty'
}
is() { [ "$(query "$1")" = "$2" ]; }
at_least() { local v; v="$(query "$1")"; [ -n "$v" ] && [ "$v" -ge "$2" ]; }
# The alert names delivered so far, firing, for the watchdog, one a line, sorted.
delivered() {
  [ -f "$work/hook.jsonl" ] || return 0
  jq -r '.body | fromjson | .alerts[] | select(.status == "firing" and .labels.instance == "rack") | .labels.alertname' \
    "$work/hook.jsonl" | sort -u
}
has() { delivered | grep -qx "$1"; }
# The delivered alert NAME, as Alertmanager sent it.
alert() {
  jq -c --arg n "$1" '.body | fromjson | .alerts[] | select(.labels.alertname == $n)' "$work/hook.jsonl" | head -n 1
}
# expect_only NAME...: exactly these alerts have arrived.
expect_only() {
  local want got
  want="$(printf '%s\n' "$@" | sort -u)"
  got="$(delivered)"
  [ "$got" = "$want" ] || fail "delivered: $(echo $got); expected: $(echo $want)"
}

wait_for 30 is 'sentrova_up{instance="rack"}' 1 || fail "sentrova_up never became 1"
is 'sentrova_trigger_time_seconds{instance="rack"}' 6 || fail "the trigger time is not 6 s"
# Healthy for ten scrapes and evaluations: no alert.
wait_for 30 at_least 'count_over_time(sentrova_up{instance="rack"}[1m])' 10 || fail "fewer than 10 scrapes in 30 s"
[ -z "$(query 'count(ALERTS)')" ] || fail "alerts while healthy: $(curl -s "http://127.0.0.1:$prom_port/api/v1/alerts")"
expect_only
echo "ok: healthy, no alert"

"$tool_bin" reset "127.0.0.1:$device_port" || fail "the reset was not sent"
wait_for 30 has SentrovaHostReset || fail "SentrovaHostReset did not reach the webhook"
alert SentrovaHostReset | jq -e '.labels.severity == "warning" and .labels.job == "sentrova"
  and .annotations.summary == "Watchdog rack reset its host"
  and (.annotations.description | startswith("The resets count of rack rose by 1 in the last hour"))' >/dev/null ||
  fail "SentrovaHostReset as delivered: $(alert SentrovaHostReset)"
expect_only SentrovaHostReset
echo "ok: a reset delivered SentrovaHostReset: $(alert SentrovaHostReset | jq -r .annotations.description)"

# The host hangs: the triggers count stands still. The warning must come
# before the trigger time (6 s) has passed.
kill -USR1 "$device_pid"
wait_for 30 has SentrovaResetImminent || fail "SentrovaResetImminent did not reach the webhook"
alert SentrovaResetImminent | jq -e '.labels.severity == "warning"
  and .annotations.summary == "Host of watchdog rack has stopped triggering it"
  and (.annotations.description | test("^rack has not been triggered for [345](\\.[0-9]+)?s, more than half of its trigger time of 6s\\. "))' \
  >/dev/null || fail "SentrovaResetImminent as delivered: $(alert SentrovaResetImminent)"
expect_only SentrovaHostReset SentrovaResetImminent
echo "ok: triggers that stopped delivered SentrovaResetImminent: $(alert SentrovaResetImminent | jq -r .annotations.description)"

# The device stops: its server refuses connections.
kill -TERM "$device_pid"
wait_for 5 bash -c "! kill -0 $device_pid 2>/dev/null" || fail "wdsim did not stop"
wait_for 30 has SentrovaWatchdogDown || fail "SentrovaWatchdogDown did not reach the webhook"
alert SentrovaWatchdogDown | jq -e '.labels.severity == "critical"
  and .annotations.summary == "Watchdog rack does not answer"' >/dev/null ||
  fail "SentrovaWatchdogDown as delivered: $(alert SentrovaWatchdogDown)"
is 'sentrova_up{instance="rack"}' 0 || fail "sentrova_up is not 0"
expect_only SentrovaHostReset SentrovaResetImminent SentrovaWatchdogDown
echo "ok: a stopped device delivered SentrovaWatchdogDown: $(alert SentrovaWatchdogDown | jq -r .annotations.description)"
# Each alert came once (repeat_interval 1h), each in a notification of its own.
[ "$(jq -r '.body | fromjson | .alerts | length' "$work/hook.jsonl" | sort -u)" = 1 ] ||
  fail "a notification with more than one alert"
[ "$(wc -l <"$work/hook.jsonl")" -eq 3 ] || fail "$(wc -l <"$work/hook.jsonl") notifications, expected 3"
[ "$(jq -r '.path + " " + .content_type' "$work/hook.jsonl" | sort -u)" = "/alerts application/json" ] ||
  fail "notifications to another path or of another type"
echo "ok: three notifications, one per alert"
