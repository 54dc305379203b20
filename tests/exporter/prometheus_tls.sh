#!/usr/bin/env bash
# A real Prometheus on loopback scrapes the exporter over TLS with basic auth
# and a client certificate, set up as docs/EXPORTER.md shows: certificates
# made with openssl, the hash with htpasswd. sentrova_up must be 1. Then curl
# without credentials and with a wrong password gets 401, and a broken web
# config written while running is logged and changes nothing.
# Usage: prometheus_tls.sh EXPORTER WDSIM TOOL
source "$(dirname "$0")/lib.sh"
need prometheus; need promtool; need curl; need jq; need openssl; need htpasswd

cd "$work"
quiet() { "$@" >>"$work/openssl.log" 2>&1 || fail "$*"; }
quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -keyout ca.key -out ca.crt -subj /CN=sentrova-test-ca
for who in exporter prometheus; do
  if [ "$who" = exporter ]; then ext="subjectAltName=IP:127.0.0.1"; else ext="extendedKeyUsage=clientAuth"; fi
  printf '%s\n' "$ext" >"$who.ext"
  quiet openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$who.key" -out "$who.csr" \
    -subj "/CN=$who"
  quiet openssl x509 -req -in "$who.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -out "$who.crt" \
    -extfile "$who.ext"
done
hash="$(htpasswd -nbBC 10 prometheus 'scrape secret' | cut -d: -f2-)"
cat >web.yml <<YAML
tls_server_config:
  cert_file: exporter.crt
  key_file: exporter.key
  client_auth_type: RequireAndVerifyClientCert
  client_ca_file: ca.crt
basic_auth_users:
  prometheus: '$hash'
YAML

start_wdsim healthy
start_exporter --config "$(settings "healthy=$healthy_port")" --web-config "$work/web.yml"
prom_port="$("$tool_bin" free-port)"

cat >prometheus.yml <<YAML
global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: sentrova
    scheme: https
    tls_config:
      ca_file: $work/ca.crt
      cert_file: $work/prometheus.crt
      key_file: $work/prometheus.key
    basic_auth:
      username: prometheus
      password: scrape secret
    metrics_path: /probe
    static_configs:
      - targets: [healthy]
    relabel_configs:
      - source_labels: [__address__]
        target_label: __param_target
      - source_labels: [__param_target]
        target_label: instance
      - target_label: __address__
        replacement: 127.0.0.1:$exporter_port
YAML
promtool check config prometheus.yml >promtool.log 2>&1 || { cat promtool.log; fail "config"; }
prometheus --config.file=prometheus.yml --storage.tsdb.path=data --web.listen-address="127.0.0.1:$prom_port" \
  >prometheus.log 2>&1 &
pids+=($!)
api="http://127.0.0.1:$prom_port/api/v1"
wait_for 30 curl -sf --max-time 2 "http://127.0.0.1:$prom_port/-/ready" -o /dev/null || fail "Prometheus did not become ready"
query() {
  curl -sf --max-time 5 "$api/query" --data-urlencode "query=$1" | jq -r '.data.result[0].value[1] // empty'
}
is() { [ "$(query "$1")" = "$2" ]; }
wait_for 30 is 'sentrova_up{instance="healthy"}' 1 || fail "sentrova_up never became 1 over TLS with basic auth"
echo "ok: Prometheus scraped sentrova_up 1 over TLS with basic auth and a client certificate"

url="https://127.0.0.1:$exporter_port/probe?target=healthy"
client=(--cacert ca.crt --cert prometheus.crt --key prometheus.key --max-time 5 -s -o /dev/null -w '%{http_code}')
[ "$(curl "${client[@]}" "$url")" = 401 ] || fail "no credentials: not 401"
[ "$(curl "${client[@]}" -u 'prometheus:wrong' "$url")" = 401 ] || fail "wrong password: not 401"
[ "$(curl "${client[@]}" -u 'prometheus:scrape secret' "$url")" = 200 ] || fail "right password: not 200"
echo "ok: 401 without credentials and with a wrong password, 200 with the right one"
code="$(curl --cacert ca.crt --max-time 5 -s -o /dev/null -w '%{http_code}' -u 'prometheus:scrape secret' "$url" || true)"
[ "$code" != 200 ] || fail "a client without a certificate was served"
echo "ok: a client without a certificate is refused ($code)"

printf 'basic_auth_users:\n  prometheus: [\n' >web.yml
wait_for 10 grep -q 'keeping the web settings read before' exporter.log || fail "the broken web config was not logged"
[ "$(curl "${client[@]}" -u 'prometheus:scrape secret' "$url")" = 200 ] || fail "a broken web config changed the settings"
echo "ok: a broken web config is logged and the old settings stay"
