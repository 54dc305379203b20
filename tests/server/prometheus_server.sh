#!/usr/bin/env bash
# A real Prometheus on loopback scrapes sentrova-server's /metrics with basic
# auth and honor_labels, as docs/SERVER.md sets it up: one job for the whole
# fleet. promtool accepts the text; sentrova_up is 1 per watchdog (the
# watchdog's name is the instance, as the exporter's relabelling makes it,
# so the shipped alert rules read both); a maintenance started through the
# API shows as sentrova_maintenance 1 with its end, and a reset raises
# sentrova_resets_total. Own ports and data directory.
# Usage: prometheus_server.sh SERVER WDSIM TOOL
source "$(dirname "$0")/../exporter/lib.sh"
server_bin="$exporter_bin"
need prometheus; need promtool; need curl; need jq

start_wdsim one
start_wdsim two
list="$(settings "Rack 1=$one_port" "Rack 2=$two_port")"
# The viewer's password is "viewer-pw" (bcrypt, cost 4).
cat >"$work/web.yml" <<'YAML'
basic_auth_users:
  viewer: $2y$04$zo93BLth3fRk/KowkdNedONyQhI3V8QawUNfj3JhWCokyzxxsb06q
  operator: $2y$04$AkR0lYqbYpjNtX6v/iJI/.zHgRO2DbBIA.amMqg1U2w3aWMoIqebC
roles:
  viewer: viewer
  operator: operator
YAML
"$server_bin" --settings "$list" --state-dir "$work/state" --listen 127.0.0.1:0 --period 1 \
  --web-config "$work/web.yml" >"$work/server.out" 2>"$work/server.log" &
pids+=($!)
wait_for 10 grep -q '^listening on ' "$work/server.out" || fail "the server did not start"
server="http://$(sed -n 's/^listening on //p' "$work/server.out")"

wait_for 10 sh -c "curl -sf -u viewer:viewer-pw '$server/metrics' | grep -q '^sentrova_up{instance=\"Rack 2\".* 1$'" ||
  fail "the server's metrics never showed Rack 2 up"
curl -sf -u viewer:viewer-pw "$server/metrics" >"$work/metrics.txt"
promtool check metrics <"$work/metrics.txt" >"$work/promtool-metrics.log" 2>&1 ||
  { cat "$work/promtool-metrics.log"; fail "promtool check metrics"; }
echo "ok: promtool check metrics accepts /metrics"
[ "$(curl -s -o /dev/null -w '%{http_code}' "$server/metrics")" = 401 ] || fail "/metrics without credentials is not 401"

prom_port="$("$tool_bin" free-port)"
printf 'viewer-pw' >"$work/password"
cat >"$work/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: sentrova_server
    honor_labels: true
    basic_auth:
      username: viewer
      password_file: $work/password
    static_configs:
      - targets: ['${server#http://}']
YAML
promtool check config "$work/prometheus.yml" >"$work/promtool.log" 2>&1 || { cat "$work/promtool.log"; fail "config"; }
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
  --web.listen-address="127.0.0.1:$prom_port" >"$work/prometheus.log" 2>&1 &
pids+=($!)
api="http://127.0.0.1:$prom_port/api/v1"
wait_for 30 curl -sf --max-time 2 "http://127.0.0.1:$prom_port/-/ready" -o /dev/null || fail "Prometheus did not become ready"
query() {
  curl -sf --max-time 5 "$api/query" --data-urlencode "query=$1" | jq -r '.data.result[0].value[1] // empty'
}
is() { [ "$(query "$1")" = "$2" ]; }

wait_for 30 is 'sentrova_up{instance="Rack 1"}' 1 || fail "sentrova_up of Rack 1 never became 1 in Prometheus"
is 'sentrova_up{instance="Rack 2"}' 1 || fail "sentrova_up of Rack 2"
is "count(sentrova_up{job=\"sentrova_server\",address=\"127.0.0.1:$one_port\"})" 1 || fail "the address label"
echo "ok: one job, each watchdog its own instance"

# A maintenance through the API: sentrova_maintenance 1 with its end.
code=$(curl -s -o "$work/m.json" -w '%{http_code}' -u operator:operator-pw -X POST -H 'Content-Type: application/json' \
  -d '{"watchdogs":["Rack 1"],"for":"10m","reason":"test"}' "$server/api/v1/maintenances")
[ "$code" = 201 ] || fail "the maintenance was not started: $code $(cat "$work/m.json")"
end_ms=$(jq -r .planned_end_unix_ms "$work/m.json")
wait_for 15 is 'sentrova_maintenance{instance="Rack 1"}' 1 || fail "sentrova_maintenance of Rack 1 never became 1"
# The maintenance's metric comes from its record at once; the device's
# switch from the next poll, and both reach Prometheus at its next scrape.
wait_for 15 is 'sentrova_stop_resets{instance="Rack 1"}' 1 || fail "sentrova_stop_resets of Rack 1 in maintenance"
is 'sentrova_maintenance{instance="Rack 2"}' 0 || fail "Rack 2 is in no maintenance"
end=$(query 'sentrova_maintenance_end_timestamp_seconds{instance="Rack 1"}')
[ "$(printf '%.0f' "$end")" = "$(( (end_ms + 500) / 1000 ))" ] || fail "the maintenance's end is $end, not $end_ms ms"
echo "ok: sentrova_maintenance 1 with its planned end"

before="$(query 'sentrova_resets_total{instance="Rack 2"}')"
"$tool_bin" reset "127.0.0.1:$two_port" || fail "the reset was not sent"
rose() { local now; now="$(query 'sentrova_resets_total{instance="Rack 2"}')"; [ -n "$now" ] && [ "$now" -gt "$before" ]; }
wait_for 20 rose || fail "sentrova_resets_total of Rack 2 did not rise (was $before)"
echo "ok: sentrova_resets_total rose after a reset"
[ -n "$(query 'sentrova_server_polls_total > 0')" ] || fail "the server's own metrics"
echo "ok: the server's own metrics"
