# Shared by the exporter's script tests: temporary directory, child processes
# that are always stopped, and bounded waits. Installs nothing: the README's
# test command (tools/deps.sh test) does.
set -euo pipefail

exporter_bin="$1"; wdsim_bin="$2"; tool_bin="$3"; cli_bin="${4:-}"
work="$(mktemp -d /tmp/sentrova-exporter-test-XXXXXX)"
pids=()

stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    # Bounded: 5 s, then SIGKILL.
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  pids=()
}
cleanup() {
  local rc=$?
  stop_all
  if [ $rc -ne 0 ]; then
    for f in "$work"/*.log; do [ -f "$f" ] && { echo "--- $f"; tail -n 30 "$f"; }; done
  fi
  rm -rf "$work"
  exit $rc
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

need() { command -v "$1" >/dev/null || fail "$1 is missing; run tools/deps.sh test"; }

# wait_for SECONDS COMMAND...: polls every 0.2 s until COMMAND succeeds.
wait_for() {
  local limit=$(( $1 * 5 )); shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.2; done
  return 1
}

# start_wdsim NAME ARGS...: runs wdsim on a free port; sets <NAME>_port and <NAME>_pid.
start_wdsim() {
  local name="$1"; shift
  "$wdsim_bin" --port 0 "$@" >"$work/$name.port" 2>"$work/$name.log" &
  pids+=($!)
  printf -v "${name}_pid" '%s' "$!"
  wait_for 5 grep -q '^port ' "$work/$name.port" || fail "wdsim $name did not start"
  printf -v "${name}_port" '%s' "$(sed -n 's/^port //p' "$work/$name.port")"
}

# start_exporter ARGS...: runs the exporter on a free port; sets exporter_port.
start_exporter() {
  "$exporter_bin" --listen 127.0.0.1:0 "$@" 2>"$work/exporter.log" &
  pids+=($!)
  wait_for 5 grep -q 'listening on' "$work/exporter.log" || fail "the exporter did not start"
  exporter_port="$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/exporter.log")"
}

# settings NAME=PORT...: a settings file of watchdogs on 127.0.0.1.
settings() {
  local n=0 file="$work/settings.ini"
  { echo "[Watchdogs]"; echo "Count=$#"
    for entry in "$@"; do
      printf '[Watchdog%d]\nName=%s\nAddress=127.0.0.1\nPort=%s\n' "$n" "${entry%%=*}" "${entry#*=}"
      n=$((n + 1))
    done; } >"$file"
  echo "$file"
}

# start_receiver NAME [--silent]: the webhook receiver on a free port; sets
# <NAME>_port and <NAME>_pid; each request it gets is a line of $work/NAME.jsonl.
start_receiver() {
  local name="$1"; shift
  python3 "$(dirname "${BASH_SOURCE[0]}")/webhook_receiver.py" "$work/$name.jsonl" "$@" \
    >"$work/$name.port" 2>"$work/$name.log" &
  pids+=($!)
  printf -v "${name}_pid" '%s' "$!"
  wait_for 5 grep -q '^port ' "$work/$name.port" || fail "receiver $name did not start"
  printf -v "${name}_port" '%s' "$(sed -n 's/^port //p' "$work/$name.port")"
}
