#!/bin/bash
# sentrova-server over N watchdogs of `wdsim --devices N --vary` at a 10 s
# period, beside `sentrova-cli watch` over the same N: the CPU of each
# (from /proc, over SECONDS after a 20 s start), its resident set, and the
# time /api/v1/fleet takes to answer in full (curl, 20 requests one after
# the other: median and slowest). One program measured at a time.
# Usage: bench/server_cpu.sh BUILD_DIR [SECONDS [N...]]   (default 60 s, N = 10000)
set -euo pipefail
build=${1:?build directory}
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(10000)
tick=$(getconf CLK_TCK)
work=$(mktemp -d)
sim=""; prog=""
trap 'for p in $prog $sim; do kill $p 2>/dev/null || true; done; rm -rf "$work"' EXIT

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }

# measure NAME PID: CPU share over the span and the resident set at its end.
measure() {
  local before after
  sleep 20
  before=$(cpu_ticks "$2")
  sleep "$seconds"
  after=$(cpu_ticks "$2")
  awk -v name="$1" -v n="$n" -v s="$seconds" -v t=$((after - before)) -v hz="$tick" -v rss="$(rss_kib "$2")" \
    'BEGIN { printf "%s, %d watchdogs: %.2f %% of one core over %d s; RSS %.1f MiB\n", name, n, 100 * t / hz / s, s, rss / 1024 }'
}

for n in "${counts[@]}"; do
  # The simulator stands in for devices on other machines: it must not take
  # the CPU from the program measured.
  nice -n 10 "$build/wdsim" --port 0 --devices "$n" --vary >"$work/ports" 2>"$work/wdsim.err" &
  sim=$!
  for _ in $(seq 100); do [ "$(wc -l <"$work/ports")" -ge "$n" ] && break; sleep 0.1; done
  first=$(awk 'NR == 1 {print $2}' "$work/ports")
  {
    printf '[Watchdogs]\nCount=%d\n' "$n"
    for ((i = 0; i < n; i++)); do
      printf '[Watchdog%d]\nName=wd%d\nAddress=127.0.0.1\nPort=%d\n' "$i" "$i" $((first + i))
    done
  } >"$work/list.ini"

  XDG_STATE_HOME="$work/watch-state" "$build/sentrova-cli" --config "$work/list.ini" --timeout 2 watch \
    >"$work/watch.out" 2>"$work/watch.err" &
  prog=$!
  measure "sentrova-cli watch" $prog
  kill -TERM $prog; wait $prog || true; prog=""

  "$build/sentrova-server" --config /dev/null --settings "$work/list.ini" --state-dir "$work/server-state" \
    --listen 127.0.0.1:0 --period 10 >"$work/server.out" 2>"$work/server.err" &
  prog=$!
  for _ in $(seq 100); do grep -q '^listening on ' "$work/server.out" && break; sleep 0.1; done
  url="http://$(sed -n 's/^listening on //p' "$work/server.out")"
  measure "sentrova-server" $prog
  for _ in $(seq 20); do
    curl -s -o "$work/fleet.json" -w '%{time_total}\n' "$url/api/v1/fleet" >>"$work/times"
  done
  rows=$(grep -o '"name":' "$work/fleet.json" | wc -l)
  sort -n "$work/times" | awk -v rows="$rows" -v size="$(wc -c <"$work/fleet.json")" \
    '{ t[NR] = $1 } END { printf "GET /api/v1/fleet, %d rows, %.1f MiB: median %.0f ms, slowest %.0f ms of %d\n", rows, size / 1048576, 1000 * t[int((NR + 1) / 2)], 1000 * t[NR], NR }'
  curl -s "$url/metrics" | grep -E '^sentrova_server_(late_)?polls_total '
  kill -TERM $prog; wait $prog || true; prog=""
  kill -TERM $sim; wait $sim || true; sim=""
  rm -f "$work/times"
done
