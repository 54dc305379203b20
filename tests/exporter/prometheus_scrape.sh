#!/usr/bin/env bash
# A real Prometheus on loopback scrapes two watchdogs through the exporter
# with the multi-target relabelling of docs/EXPORTER.md: sentrova_up is 1 for
# the healthy one and 0 for the refused one, and sentrova_resets_total rises
# after a reset is sent to the simulator. Uses its own ports and data
# directory, so a Prometheus service of the machine does not matter.
# Usage: prometheus_scrape.sh EXPORTER WDSIM TOOL
# With SENTROVA_SCREENSHOT=FILE.png it also takes a picture of the graph page
# with headless Chromium (for the documentation; not part of the test run).
source "$(dirname "$0")/lib.sh"
need prometheus; need promtool; need curl; need jq
rules="$(cd "$(dirname "$0")/../../packaging/prometheus" && pwd)/sentrova-alerts.yml"

start_wdsim healthy --comm-port ttyS0 --log-entries 2
start_wdsim refused --fault refuse
start_exporter --config "$(settings "healthy=$healthy_port" "refused=$refused_port")"

cat >"$work/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
rule_files:
  - $rules
scrape_configs:
  - job_name: sentrova
    metrics_path: /probe
    static_configs:
      - targets: [healthy, refused]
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
promtool check config "$work/prometheus.yml" >"$work/promtool.log" 2>&1 || { cat "$work/promtool.log"; fail "config"; }

# The port is free when chosen, but another program may take it before
# Prometheus binds it: then it is started again on another, a few times.
for attempt in 1 2 3; do
  prom_port="$("$tool_bin" free-port)"
  prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
    --web.listen-address="127.0.0.1:$prom_port" --web.console.templates=/etc/prometheus/consoles \
    --web.console.libraries=/etc/prometheus/console_libraries >"$work/prometheus.log" 2>&1 &
  prom_pid=$!
  pids+=("$prom_pid")
  ready_or_gone() {
    ! kill -0 "$prom_pid" 2>/dev/null || curl -sf --max-time 2 "http://127.0.0.1:$prom_port/-/ready" -o /dev/null
  }
  wait_for 30 ready_or_gone || fail "Prometheus did not become ready"
  kill -0 "$prom_pid" 2>/dev/null && break
  grep -q 'address already in use' "$work/prometheus.log" || fail "Prometheus stopped"
  [ "$attempt" -lt 3 ] || fail "Prometheus found its port taken 3 times"
done
api="http://127.0.0.1:$prom_port/api/v1"

# query PROMQL: the value of the first sample, or nothing.
query() {
  curl -sf --max-time 5 "$api/query" --data-urlencode "query=$1" | jq -r '.data.result[0].value[1] // empty'
}
is() { [ "$(query "$1")" = "$2" ]; }

wait_for 30 is 'sentrova_up{instance="healthy"}' 1 || fail "sentrova_up of the healthy watchdog never became 1"
echo "ok: sentrova_up{instance=\"healthy\"} = 1"
wait_for 10 is 'sentrova_up{instance="refused"}' 0 || fail "sentrova_up of the refused watchdog is not 0"
echo "ok: sentrova_up{instance=\"refused\"} = 0"
# What a single scrape says is waited for: one that ran past its 1 s on a
# loaded machine leaves the target's series stale until the next.
wait_for 10 is 'up{job="sentrova",instance="refused"}' 1 || fail "the scrape of the refused watchdog itself failed"
wait_for 10 is 'sentrova_info{instance="healthy",comm_port="ttyS0"}' 1 || fail "sentrova_info of the healthy watchdog"

resets() { before="$(query 'sentrova_resets_total{instance="healthy"}')"; [ -n "$before" ]; }
wait_for 10 resets || fail "no sentrova_resets_total for the healthy watchdog"
"$tool_bin" reset "127.0.0.1:$healthy_port" || fail "the reset was not sent"
rose() { local now; now="$(query 'sentrova_resets_total{instance="healthy"}')"; [ -n "$now" ] && [ "$now" -gt "$before" ]; }
wait_for 20 rose || fail "sentrova_resets_total did not rise after the reset (was $before)"
echo "ok: sentrova_resets_total{instance=\"healthy\"} rose from $before to $(query 'sentrova_resets_total{instance="healthy"}')"
wait_for 20 is 'ALERTS{alertname="SentrovaHostReset",instance="healthy",alertstate="firing"}' 1 \
  || fail "the reset alert did not fire"
echo "ok: alert SentrovaHostReset firing for healthy"
scraped_own() { [ -n "$(query 'sentrova_exporter_probes_total{job="sentrova_exporter",result="refused"} > 0')" ]; }
wait_for 10 scraped_own || fail "the exporter's own metrics were not scraped"
echo "ok: the exporter's own metrics scraped"

if [ -n "${SENTROVA_SCREENSHOT:-}" ]; then
  # A few more resets over a minute, so the graph shows steps.
  for _ in 1 2 3; do sleep 15; "$tool_bin" reset "127.0.0.1:$healthy_port"; done
  sleep 10
  profile="$(mktemp -d /tmp/sentrova-chromium-XXXXXX)"
  url="http://127.0.0.1:$prom_port/graph?g0.expr=sentrova_resets_total&g0.tab=0&g0.range_input=90s&g1.expr=sentrova_up&g1.tab=0&g1.range_input=90s"
  timeout 60 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync --user-data-dir="$profile" \
    --window-size=1280,1440 --virtual-time-budget=8000 --screenshot="$SENTROVA_SCREENSHOT" "$url" \
    >"$work/chromium.log" 2>&1 || { rm -rf "$profile"; fail "chromium"; }
  rm -rf "$profile"
  echo "screenshot: $SENTROVA_SCREENSHOT"
fi
