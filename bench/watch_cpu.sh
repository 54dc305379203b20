#!/bin/bash
# CPU of `sentrova-cli watch` over N watchdogs of `wdsim --devices N --vary`
# (period 10 s), measured from /proc over SECONDS after a 15 s start, and
# its journal lines in that span.
# Usage: bench/watch_cpu.sh BUILD_DIR [SECONDS [N...]]   (default 120 s, N = 200 1000)
set -euo pipefail
build=${1:?build directory}
seconds=${2:-120}
shift $(($# < 2 ? $# : 2))
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(200 1000)
tick=$(getconf CLK_TCK)
work=$(mktemp -d)
trap 'kill $sim $watch 2>/dev/null || true; rm -rf "$work"' EXIT

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

for n in "${counts[@]}"; do
  # The simulator stands in for devices on other machines: it must not take
  # the CPU from the program measured.
  nice -n 10 "$build/wdsim" --port 0 --devices "$n" --vary >"$work/ports" &
  sim=$!
  for _ in $(seq 50); do [ -s "$work/ports" ] && break; sleep 0.1; done
  first=$(awk 'NR == 1 {print $2}' "$work/ports")
  {
    printf '[Watchdogs]\nCount=%d\n' "$n"
    for ((i = 0; i < n; i++)); do
      printf '[Watchdog%d]\nName=wd%d\nAddress=127.0.0.1\nPort=%d\n' "$i" "$i" $((first + i))
    done
  } >"$work/list.ini"
  XDG_STATE_HOME="$work/state" "$build/sentrova-cli" --config "$work/list.ini" --timeout 2 watch >"$work/out" 2>"$work/err" &
  watch=$!
  sleep 15
  before=$(cpu_ticks $watch)
  lines_before=$(wc -l <"$work/out")
  sleep "$seconds"
  after=$(cpu_ticks $watch)
  lines_after=$(wc -l <"$work/out")
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$watch/status")
  kill -TERM $watch
  wait $watch || true
  kill -TERM $sim
  wait $sim || true
  awk -v n="$n" -v s="$seconds" -v t=$((after - before)) -v hz="$tick" -v l=$((lines_after - lines_before)) -v rss="$rss" \
    'BEGIN { printf "%d watchdogs: %.2f %% of one core over %d s; %d event lines (%.0f per hour); RSS %d KiB\n", n, 100 * t / hz / s, s, l, l * 3600 / s, rss }'
  rm -rf "$work/state" "$work/out"
done
