#!/bin/bash
# Every program over N watchdogs, N = 1000 and 10000 side by side (and the
# command line at 100 for reference): one run gives the figures of the
# "Ten thousand watchdogs" section of docs/BENCHMARKS.md.
#
#   command line   whole-process wall time of list, status, add, import and
#                  export on an N-entry settings file (median of 5 runs)
#   wdsim          --devices N: time until it serves, open files, memory
#   exporter       a probe of the first and of the last name (median of 50),
#                  and its resident set before and after 1000 more probes
#   watch          sentrova-cli watch over N devices, period 10 s: CPU
#   windows        bench/scale_gui under strace: the GUI thread's stretches
#                  away from its event loop, from outside the process (the
#                  gaps between the end of one poll call of the main thread
#                  and the start of the next), per phase: start, watchdog
#                  choice, Watchdogs dialog, the Overview opening, polling
#                  for SECONDS, and sorting on a click every 2 s
#
# Usage: bench/scale.sh BUILD_DIR [SECONDS [N...]]   (default 60 s, N = 1000 10000)
# Needs xvfb-run, strace and curl; the build's targets sentrova-cli,
# sentrova-exporter, wdsim and scale_gui.
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(1000 10000)
cli=$build/sentrova-cli
exporter=$build/sentrova-exporter
wdsim=$build/wdsim
gui=$build/bench/scale_gui
for f in "$cli" "$exporter" "$wdsim" "$gui"; do
  [ -x "$f" ] || { echo "scale.sh: $f is missing (build it first)" >&2; exit 1; }
done
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

# Starts wdsim with the given options; sets sim_pid and sim_port.
start_sim() {
  nice -n 10 "$wdsim" --port 0 "$@" >"$work/ports" &
  sim_pid=$!
  pids+=("$sim_pid")
  for _ in $(seq 300); do [ -s "$work/ports" ] && break; sleep 0.1; done
  sim_port=$(awk 'NR == 1 {print $2}' "$work/ports")
}
stop_sim() { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }

# A settings file of N watchdogs "Rack 0".."Rack N-1"; with a third argument
# every one at that port, else each at its own port from the second.
settings() {
  local n=$1 port=$2 same=${3:-}
  awk -v n="$n" -v p="$port" -v same="$same" 'BEGIN {
    printf "[Options]\nConnectDelay=19\nPeriodicWDInfoRequestTimer=10\n[Watchdogs]\nCount=%d\n", n
    for (i = 0; i < n; i++)
      printf "[Watchdog%d]\nName=Rack %d\nAddress=127.0.0.1\nPort=%d\n", i, i, same != "" ? p : p + i
  }'
}

echo "== machine"
echo "$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), Linux $(uname -r), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "build: $build ($(grep -m1 CMAKE_BUILD_TYPE: "$build/CMakeCache.txt" | cut -d= -f2))"
echo "load average at start: $(load)"

# ---- the command line ---------------------------------------------------------
echo
echo "== command line, whole process, ms (median of 5)"
start_sim
{
  echo "name,address,port"
  for i in $(seq 0 99); do echo "Imported $i,10.0.1.$((i + 1)),80"; done
} >"$work/more.csv"
printf '%-34s' "command"
for n in 100 "${counts[@]}"; do printf '%12s' "$n"; done
echo
time_cli() {  # time_cli N ARGS...: median ms of 5 runs on a fresh copy of the N-entry file
  local n=$1
  shift
  for _ in 1 2 3 4 5; do
    cp "$work/list$n.ini" "$work/run.ini"
    local t0 t1
    t0=$(now_ns)
    "$cli" --config "$work/run.ini" "$@" >/dev/null 2>"$work/cli.err" || { echo "scale.sh: sentrova-cli $* failed: $(cat "$work/cli.err")" >&2; return 1; }
    t1=$(now_ns)
    echo $(((t1 - t0) / 1000))
  done | median | awk '{ printf "%.1f", $1 / 1000 }'
}
for n in 100 "${counts[@]}"; do settings "$n" "$sim_port" same >"$work/list$n.ini"; done
while IFS='|' read -r label args; do
  printf '%-34s' "$label"
  for n in 100 "${counts[@]}"; do
    # shellcheck disable=SC2086
    eval "set -- $args"
    set -- "${@//LAST/Rack $((n - 1))}"
    printf '%12s' "$(time_cli "$n" "$@")"
  done
  echo
done <<EOF
list|list
list --json|list --json
status LAST|status LAST
add|add New 127.0.0.1:999
import (100 rows)|import $work/more.csv
export (csv)|export
export --format prometheus-sd|export --format prometheus-sd
EOF
stop_sim
echo "load average: $(load)"

# ---- the simulator ----------------------------------------------------------------
echo
echo "== wdsim --devices N"
for n in "${counts[@]}"; do
  t0=$(now_ns)
  start_sim --devices "$n"
  t1=$(now_ns)
  files=$(ls "/proc/$sim_pid/fd" | wc -l)
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$sim_pid/status")
  last=$((sim_port + n - 1))
  if "$cli" status "127.0.0.1:$last" >/dev/null 2>&1; then answers=yes; else answers=NO; fi
  printf '%6d devices: serving after %d ms, %d open files, RSS %d KiB, the last device (port %d) answers: %s\n' \
    "$n" $(((t1 - t0) / 1000000)) "$files" "$rss" "$last" "$answers"
  stop_sim
done

# ---- the exporter -----------------------------------------------------------------
echo
echo "== sentrova-exporter: a probe by name, ms (median of 50); resident set"
start_sim
for n in "${counts[@]}"; do
  settings "$n" "$sim_port" same >"$work/exp.ini"
  port=$((20000 + RANDOM % 10000))
  "$exporter" --config "$work/exp.ini" --listen "127.0.0.1:$port" 2>"$work/exp.err" &
  exp_pid=$!
  pids+=("$exp_pid")
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/metrics" && break; sleep 0.1; done
  probe() {  # probe NAME COUNT: median ms
    for _ in $(seq "$2"); do
      curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$port/probe?target=$1"
    done | median | awk '{ printf "%.2f", $1 * 1000 }'
  }
  first=$(probe "Rack%200" 50)
  lastname="Rack%20$((n - 1))"
  last=$(probe "$lastname" 50)
  up=$(curl -s "http://127.0.0.1:$port/probe?target=$lastname" | grep -c '^sentrova_up 1$' || true)
  rss0=$(awk '/VmRSS/ {print $2}' "/proc/$exp_pid/status")
  probe "$lastname" 1000 >/dev/null
  rss1=$(awk '/VmRSS/ {print $2}' "/proc/$exp_pid/status")
  printf '%6d watchdogs: first name %s ms, last name %s ms (up: %s); RSS %d KiB, after 1000 more probes %d KiB\n' \
    "$n" "$first" "$last" "$up" "$rss0" "$rss1"
  kill "$exp_pid"
  wait "$exp_pid" 2>/dev/null || true
done
stop_sim
echo "load average: $(load)"

# ---- watch ----------------------------------------------------------------------
echo
echo "== sentrova-cli watch, period 10 s"
bash "$(dirname "$0")/watch_cpu.sh" "$build" "$seconds" "${counts[@]}"
echo "load average: $(load)"

# ---- the windows ------------------------------------------------------------------
echo
echo "== the windows (scale_gui; GUI-thread stretches from strace of its main thread)"
for n in "${counts[@]}"; do
  echo "-- $n watchdogs, the Overview polling for $seconds s; load average $(load)"
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    strace -o "$work/trace" -ttt -T -e trace=poll,ppoll "$gui" "$seconds" "$n" >"$work/gui.out" 2>"$work/gui.err" ||
    { echo "scale.sh: scale_gui $n failed:"; cat "$work/gui.err"; continue; }
  grep -E '^(figure|summary)' "$work/gui.out"
  # The gaps: from the end of one poll call to the start of the next.
  awk '$2 ~ /^p?poll\(/ {
         d = $NF; gsub(/[<>]/, "", d)
         if (prev != "") printf "%.6f %.3f\n", prevEnd, ($1 - prevEnd) * 1000
         prev = $1; prevEnd = $1 + d
       }' "$work/trace" >"$work/gaps"
  grep '^phase' "$work/gui.out" | while read -r _ name t0 t1; do
    # Stretches that begin and end within the phase.
    awk -v t0="$t0" -v t1="$t1" '$1 >= t0 && $1 + $2 / 1000 <= t1 { print $2 }' "$work/gaps" | sort -n >"$work/phase"
    total=$(wc -l <"$work/phase")
    [ "$total" -gt 0 ] || { echo "phase $name: no poll calls"; continue; }
    awk -v name="$name" -v t0="$t0" -v t1="$t1" '{ v[NR] = $1; if ($1 > 50) over++ }
      END { p = int(NR * 0.99); if (p < 1) p = 1
            printf "phase %-14s %7.1f s: %6d returns to the loop, longest away %7.1f ms, 99th percentile %6.1f ms, over 50 ms: %d\n",
                   name, t1 - t0, NR, v[NR], v[p], over + 0 }' "$work/phase"
  done
done
echo "load average at the end: $(load)"
