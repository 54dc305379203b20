#!/usr/bin/env bash
# Runs everything together for MINUTES and watches it for growth: the window
# linked to one watchdog (periodic requests, reconnecting on) with the Overview
# over 200 simulated watchdogs whose counters move (--vary), 20 of which are
# switched between healthy and a fault mode every 30 s; the exporter scraped
# every second; and `sentrova-cli watch` over the same list.
# Every minute (and at the start) it samples each process's RSS, open fds and
# threads into OUTDIR/samples.tsv; at the end it prints the first, 10-minute
# and last figures and fails when a process ended or grew by more than 5 %
# after minute 10.
# Usage: tools/soak.sh MINUTES [OUTDIR]     (built programs from $BUILD, default build/dev)
# Needs xvfb-run (or a DISPLAY), xdotool and curl.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
minutes="${1:-}"
case "$minutes" in
  '' | *[!0-9]*) echo "usage: $0 MINUTES [OUTDIR]" >&2; exit 2 ;;
esac
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
build="${BUILD:-build/dev}"
for p in sentrova sentrova-cli sentrova-exporter wdsim; do
  [ -x "$build/$p" ] || { echo "soak: $build/$p is missing; build it first" >&2; exit 2; }
done
command -v xdotool >/dev/null || { echo "soak: xdotool is missing" >&2; exit 2; }
out="${2:-$(mktemp -d /tmp/sentrova-soak-XXXXXX)}"
mkdir -p "$out"
work="$(mktemp -d /tmp/sentrova-soak-work-XXXXXX)"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
mkdir -p "$HOME"

declare -A pids=()
faulty_pid=""
cleanup() {
  local rc=$?
  for name in "${!pids[@]}"; do kill -TERM "${pids[$name]}" 2>/dev/null || true; done
  [ -n "$faulty_pid" ] && kill -TERM "$faulty_pid" 2>/dev/null || true
  sleep 1
  for name in "${!pids[@]}"; do kill -KILL "${pids[$name]}" 2>/dev/null || true; done
  [ -n "$faulty_pid" ] && kill -KILL "$faulty_pid" 2>/dev/null || true
  rm -rf "$work"
  exit $rc
}
trap cleanup EXIT INT TERM

ports_listed() {  # ports_listed FILE N: the simulator has printed N port lines
  [ "$(grep -c '^port ' "$1" 2>/dev/null)" -eq "$2" ]
}
wait_for() {  # wait_for SECONDS COMMAND...
  local limit=$(( $1 * 5 )); shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.2; done
  return 1
}

# 180 healthy devices, and 20 on a block of their own that the fault switch restarts.
"$build/wdsim" --port 0 --devices 180 --vary >"$work/healthy.ports" 2>"$out/wdsim-healthy.log" &
pids[wdsim]=$!
wait_for 10 ports_listed "$work/healthy.ports" 180 || { echo "soak: wdsim did not start" >&2; exit 1; }
"$build/wdsim" --port 0 --devices 20 --vary >"$work/faulty.ports" 2>/dev/null &
faulty_pid=$!
wait_for 10 ports_listed "$work/faulty.ports" 20 || { echo "soak: wdsim did not start" >&2; exit 1; }
faulty_base="$(sed -n '1s/^port //p' "$work/faulty.ports")"

# The window's settings file lies beside its executable: a copy of it here.
cp "$build/sentrova" "$work/sentrova"
{
  printf '[Options]\nPeriodicWDInfoRequest=1\nPeriodicWDInfoRequestTimer=1\nConnectDelay=20\nReconnectAutomatically=1\n'
  printf '[Watchdogs]\nCount=200\n'
  n=0
  for port in $(sed -n 's/^port //p' "$work/healthy.ports" "$work/faulty.ports"); do
    printf '[Watchdog%d]\nName=WD%03d\nAddress=127.0.0.1\nPort=%s\n' "$n" "$n" "$port"
    n=$((n + 1))
  done
} >"$work/sentrovaSettings.ini"

(cd "$work" && exec ./sentrova) 2>"$out/sentrova.log" &
pids[sentrova]=$!
wait_for 15 xdotool search --name '^Sentrova$' >/dev/null || { echo "soak: the window did not come up" >&2; exit 1; }
wid="$(xdotool search --name '^Sentrova$' | head -1)"
sleep 2
eval "$(xdotool getwindowgeometry --shell "$wid")"
# Connect (the first watchdog is selected), then the Overview (Ctrl+O).
xdotool mousemove $((X + 965)) $((Y + 56)) click 1
sleep 1
xdotool mousemove $((X + 400)) $((Y + 200)) click 1 key ctrl+o
wait_for 15 xdotool search --name '^Overview' >/dev/null || echo "soak: the Overview did not open" >&2

"$build/sentrova-exporter" --config "$work/sentrovaSettings.ini" --listen 127.0.0.1:0 2>"$out/exporter.log" &
pids[exporter]=$!
wait_for 10 grep -q 'listening on' "$out/exporter.log" || { echo "soak: the exporter did not start" >&2; exit 1; }
exporter_port="$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out/exporter.log")"

"$build/sentrova-cli" --config "$work/sentrovaSettings.ini" watch >"$work/watch.out" 2>"$out/cli-watch.log" &
pids[cli-watch]=$!
echo "soak: $minutes min; samples in $out/samples.tsv"

sample() {  # sample MINUTE
  local name pid
  for name in "${!pids[@]}"; do
    pid="${pids[$name]}"
    if [ -r "/proc/$pid/status" ]; then
      printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$name" "$pid" \
        "$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")" \
        "$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)" \
        "$(awk '/^Threads:/ {print $2}' "/proc/$pid/status")" >>"$out/samples.tsv"
    else
      printf '%s\t%s\t%s\tended\tended\tended\n' "$1" "$name" "$pid" >>"$out/samples.tsv"
    fi
  done
}

printf 'minute\tprocess\tpid\trss_kb\tfds\tthreads\n' >"$out/samples.tsv"
sample 0
modes=(silent bad-crc delay close-after garbage refuse)
scrapes=0
scrape_failures=0
start=$(date +%s)
next_sample=60
next_toggle=30
toggles=0
while :; do
  now=$(( $(date +%s) - start ))
  [ "$now" -ge $(( minutes * 60 )) ] && break
  if curl -s -m 5 -o /dev/null -w '%{http_code}' -H 'X-Prometheus-Scrape-Timeout-Seconds: 4' \
      "http://127.0.0.1:$exporter_port/probe?target=WD$(printf '%03d' $((scrapes % 200)))" | grep -q 200; then
    :
  else
    scrape_failures=$((scrape_failures + 1))
  fi
  scrapes=$((scrapes + 1))
  if [ "$now" -ge "$next_toggle" ]; then
    # Faults on and off: the 20-device block comes back healthy or in the next fault mode.
    kill -TERM "$faulty_pid" 2>/dev/null || true
    wait "$faulty_pid" 2>/dev/null || true
    args=(--port "$faulty_base" --devices 20 --vary)
    if [ $((toggles % 2)) -eq 0 ]; then args+=(--fault "${modes[$(( (toggles / 2) % ${#modes[@]} ))]}"); fi
    "$build/wdsim" "${args[@]}" >/dev/null 2>&1 &
    faulty_pid=$!
    toggles=$((toggles + 1))
    next_toggle=$((next_toggle + 30))
  fi
  if [ "$now" -ge "$next_sample" ]; then
    sample $((next_sample / 60))
    next_sample=$((next_sample + 60))
  fi
  sleep 1
done
sample "$minutes"
import -window root "$out/screen.png" 2>/dev/null || true

echo "soak: $scrapes scrapes ($scrape_failures failed), $toggles fault switches"
echo "process      minute  rss_kb   fds  threads"
awk -F'\t' -v last="$minutes" 'NR > 1 && ($1 == 0 || $1 == 10 || $1 == last) {
  printf "%-12s %6s %7s %5s %8s\n", $2, $1, $4, $5, $6 }' "$out/samples.tsv" | sort -k1,1 -k2,2n
status=0
if grep -q 'ended' "$out/samples.tsv"; then
  echo "soak: FAILED: a process ended"; status=1
fi
if [ "$minutes" -ge 10 ]; then
  # Flat: within 5 % of the 10-minute figure at the end, for every process and measure.
  if ! awk -F'\t' -v last="$minutes" '
      NR > 1 && $1 == 10 { for (i = 4; i <= 6; i++) ten[$2, i] = $i }
      NR > 1 && $1 == last { for (i = 4; i <= 6; i++) end[$2, i] = $i; names[$2] = 1 }
      END { bad = 0
            for (n in names) for (i = 4; i <= 6; i++)
              if (end[n, i] > ten[n, i] * 1.05 + (i == 4 ? 0 : 1)) { printf "soak: %s grew: column %d %s -> %s\n", n, i, ten[n, i], end[n, i]; bad = 1 }
            exit bad }' "$out/samples.tsv"; then
    status=1
  fi
else
  echo "soak: under 10 minutes: no flatness verdict"
fi
exit "$status"
