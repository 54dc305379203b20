#!/usr/bin/env bash
# promtool check metrics on a probe's output (a healthy watchdog with an odd
# comm port, a refused one) and on the exporter's own /metrics.
# Usage: promtool_check.sh EXPORTER WDSIM TOOL
source "$(dirname "$0")/lib.sh"
need promtool; need curl

start_wdsim healthy --comm-port $'tty"S\\0\xff'
start_wdsim refused --fault refuse
start_exporter --config "$(settings "healthy=$healthy_port" "refused=$refused_port")"

base="http://127.0.0.1:$exporter_port"
check() {
  local what="$1" path="$2"
  curl -sf --max-time 10 "$base$path" >"$work/out.txt" || fail "$what: HTTP request failed"
  promtool check metrics <"$work/out.txt" >"$work/promtool.log" 2>&1 || { cat "$work/promtool.log"; fail "$what"; }
  echo "ok: $what"
}
check "probe of a healthy watchdog" "/probe?target=healthy"
grep -q '^sentrova_up 1$' "$work/out.txt" || fail "healthy: sentrova_up is not 1"
grep -q '^sentrova_info{comm_port="tty\\"S\\\\0' "$work/out.txt" || fail "healthy: comm port not escaped"
check "probe of a refused watchdog" "/probe?target=refused"
grep -q '^sentrova_up 0$' "$work/out.txt" || fail "refused: sentrova_up is not 0"
check "/metrics" "/metrics"
grep -q '^sentrova_exporter_probes_total{result="refused"} 1$' "$work/out.txt" || fail "/metrics: refused probe not counted"
grep -q '^process_resident_memory_bytes ' "$work/out.txt" || fail "/metrics: no process metrics"
