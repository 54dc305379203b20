#!/usr/bin/env bash
# The Grafana dashboard (packaging/grafana/sentrova.json): its JSON has what
# an import needs (schemaVersion, unique panel ids, every data source the
# variable), and every query of its panels, variables and annotations, with
# the variables filled as Grafana fills them, returns data from a real
# Prometheus scraping wdsim through the exporter (a healthy watchdog in a
# maintenance, reset once; one that refuses), with the alert rules loaded.
# Usage: grafana_dashboard.sh EXPORTER WDSIM TOOL
source "$(dirname "$0")/lib.sh"
need prometheus; need curl; need jq
dashboard="$(cd "$(dirname "$0")/../../packaging/grafana" && pwd)/sentrova.json"
rules="$(cd "$(dirname "$0")/../../packaging/prometheus" && pwd)/sentrova-alerts.yml"

# --- What an import needs.
jq -e '.schemaVersion >= 36 and (.uid | length > 0) and (.title | length > 0)' "$dashboard" >/dev/null ||
  fail "no schemaVersion, uid or title"
all_panels='[.panels[] | ., (.panels // [])[]]'
dupes="$(jq -r "$all_panels | group_by(.id) | map(select(length > 1) | .[0].id) | .[]" "$dashboard")"
[ -z "$dupes" ] || fail "panel ids used twice: $dupes"
jq -e "$all_panels | all(.id | type == \"number\")" "$dashboard" >/dev/null || fail "a panel without an id"
# Every data source of a panel, target, variable and annotation is the variable: none is an id or a name
# from the machine the dashboard was made on.
bad="$(jq -c '[.. | objects | select(has("datasource")) | .datasource
  | select(. != {"type": "prometheus", "uid": "${datasource}"} and . != {"type": "grafana", "uid": "-- Grafana --"})]' "$dashboard")"
[ "$bad" = "[]" ] || fail "data sources that are not the variable: $bad"
jq -e '[.panels[] | select(.type != "row")] | all(.datasource.uid == "${datasource}" and (.targets | length > 0))' \
  "$dashboard" >/dev/null || fail "a panel without the data source variable or without a query"
jq -e '.templating.list | map({(.name): .}) | add
  | .datasource.type == "datasource" and .datasource.query == "prometheus"
  and .job.type == "query" and .instance.type == "query" and .job.includeAll and .instance.multi' \
  "$dashboard" >/dev/null || fail "the variables datasource, job and instance"
! grep -q '"__inputs"' "$dashboard" || fail "__inputs: the import would ask for a data source the variable already chooses"
echo "ok: the JSON has schemaVersion $(jq .schemaVersion "$dashboard"), $(jq "$all_panels | length" "$dashboard") unique panel ids, every data source the variable"

# --- Real metrics.
start_wdsim healthy --log-entries 2
start_wdsim refused --fault refuse
# A maintenance covers the healthy watchdog, planned to end in an hour.
mkdir -p "$work/maintenance"
end_ms=$(( ($(date +%s) + 3600) * 1000 ))
cat >"$work/maintenance/test-1.json" <<JSON
{"id":"test-1","user":"op","host":"test","program":"sentrova-cli","pid":1,"boot_id":"","process_start":0,
 "reason":"kernel update","start_unix_ms":$(( $(date +%s) * 1000 )),"planned_end_unix_ms":$end_ms,"abandoned":false,
 "targets":[{"watchdog":"healthy","address":"127.0.0.1:$healthy_port","found_stopped":false}]}
JSON
start_exporter --config "$(settings "healthy=$healthy_port" "refused=$refused_port")" --maintenance-dir "$work/maintenance"
curl -sf --max-time 5 "http://127.0.0.1:$exporter_port/probe?target=healthy" | grep -qx 'sentrova_maintenance 1' ||
  fail "the exporter does not see the maintenance record: $(curl -s "http://127.0.0.1:$exporter_port/probe?target=healthy")"
# One refused scrape, so the exporter's refusals have a series.
curl -s --max-time 5 -o /dev/null "http://127.0.0.1:$exporter_port/probe?target=nobody"
prom_port="$("$tool_bin" free-port)"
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
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
  --web.listen-address="127.0.0.1:$prom_port" >"$work/prometheus.log" 2>&1 &
pids+=($!)
api="http://127.0.0.1:$prom_port/api/v1"
wait_for 30 curl -sf --max-time 2 "http://127.0.0.1:$prom_port/-/ready" -o /dev/null || fail "Prometheus did not become ready"
count() { curl -sf --max-time 5 "$api/query" --data-urlencode "query=$1" | jq -r '.data.result[0].value[1] // 0'; }
first() { [ "$(count 'count_over_time(sentrova_up{instance="healthy"}[1m])')" -ge 2 ]; }
wait_for 30 first || fail "Prometheus did not scrape the exporter"
"$tool_bin" reset "127.0.0.1:$healthy_port" || fail "the reset was not sent"
enough() {
  [ "$(count 'count_over_time(sentrova_up{instance="refused"}[1m])')" -ge 6 ] &&
    [ "$(count 'count(ALERTS{alertname="SentrovaHostReset",alertstate="firing"})')" -ge 1 ]
}
wait_for 30 enough || fail "not enough samples, or no alert after the reset"

# --- Every query, with the variables as Grafana fills them: All (allValue),
# and chosen values (a multi-value variable is a regex alternation).
queries="$(jq -r '[.panels[] | select(.type != "row") | .title as $t | .targets[]
  | {title: $t, ref: .refId, instant: (.instant == true), expr}]
  + [.templating.list[] | select(.type == "query") | {title: ("variable " + .name), ref: "-", instant: true, expr: .definition}]
  + [.annotations.list[] | select(.expr) | {title: ("annotation " + .name), ref: "-", instant: false, expr}]
  | .[] | @base64' "$dashboard")"
now=$(date +%s)
ran=0
for filling in '.+|.+' 'sentrova|(healthy|refused)'; do
  job="${filling%%|*}"; instance="${filling#*|}"
  while read -r q; do
    [ -n "$q" ] || continue
    title="$(base64 -d <<<"$q" | jq -r .title)"; ref="$(base64 -d <<<"$q" | jq -r .ref)"
    instant="$(base64 -d <<<"$q" | jq -r .instant)"; expr="$(base64 -d <<<"$q" | jq -r .expr)"
    # label_values(METRIC, LABEL) is Grafana's: Prometheus is asked for the series.
    if [[ "$expr" =~ ^label_values\((.*),\ *([a-z_]+)\)$ ]]; then
      expr="group by (${BASH_REMATCH[2]}) (${BASH_REMATCH[1]})"
    fi
    expr="${expr//\$__rate_interval/1m}"; expr="${expr//\$__interval/5s}"
    expr="${expr//\$job/$job}"; expr="${expr//\$instance/$instance}"
    [[ "$expr" != *'$'* ]] || fail "$title ($ref): a variable is left: $expr"
    if [ "$instant" = true ]; then
      answer="$(curl -s --max-time 10 "$api/query" --data-urlencode "query=$expr" --data-urlencode "time=$now")"
    else
      answer="$(curl -s --max-time 10 "$api/query_range" --data-urlencode "query=$expr" \
        --data-urlencode "start=$((now - 60))" --data-urlencode "end=$now" --data-urlencode "step=5")"
    fi
    jq -e '.status == "success" and (.data.result | length > 0)' <<<"$answer" >/dev/null ||
      fail "$title ($ref), job=$job instance=$instance: $expr gives $answer"
    ran=$((ran + 1))
  done <<<"$queries"
done
echo "ok: all $ran queries (panels, variables, annotations; All and chosen values) return data without error"
