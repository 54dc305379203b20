#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (bytes from a watchdog server to the
# window's link and, with their timing, to a session; the settings file, the
# exporter's requests, threshold ranges, HOST:PORT, the event journal, the status
# and log writers, a server's history answer and a request's bounds) and runs each over a copy of its seed corpus (tests/fuzz-corpus/<target>).
# Usage: tools/fuzz.sh [SECONDS] [--runs N] [--minimise] [--target NAME]...
#   SECONDS     time per target (default 30)
#   --target    run only this target (repeatable; default all of them)
#   --runs N    stop each target after N executions instead (the time limit
#               then only bounds it: give a generous SECONDS, or 0 for none)
#   --minimise  afterwards add to the kept corpus (tests/fuzz-corpus) the
#               inputs the runs found that reach code its seeds do not
# Installs clang and libclang-rt-14-dev when missing. Build directory: $FUZZ_BUILD, default
# build/fuzz; sanitizers: $FUZZ_SANITIZERS, default address,undefined (a long
# campaign may take undefined alone, about four times as fast). Fails on any
# crash, leak, sanitizer report or failed check; the
# input that caused it is left in <build>/artifacts/. $FUZZ_ARGS adds libFuzzer
# options to every run (say -max_len=1024 for a long campaign). Each target's executions
# and executions per second are printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=30
runs=-1
minimise=0
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="${2:-}"; shift 2 ;;
    --minimise) minimise=1; shift ;;
    --target) only+=("${2:-}"); shift 2 ;;
    -h | --help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) seconds="$1"; shift ;;
  esac
done
case "$seconds$runs" in
  *[!0-9-]*) echo "usage: $0 [SECONDS] [--runs N] [--minimise] [--target NAME]..." >&2; exit 2 ;;
esac
tools/deps.sh sanitize  # clang and its fuzzer runtime
build="${FUZZ_BUILD:-build/fuzz}"
targets=(receive session settings request thresholds hostport journal format history_json)
if [ "${#only[@]}" -gt 0 ]; then
  for t in "${only[@]}"; do
    case " ${targets[*]} " in
      *" $t "*) ;;
      *) echo "$0: unknown target '$t' (targets: ${targets[*]})" >&2; exit 2 ;;
    esac
  done
  targets=("${only[@]}")
fi

cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER="${CXX:-clang++}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFUZZ_SANITIZERS="${FUZZ_SANITIZERS:-address,undefined}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/%/_fuzz}"

# Targets that go through files keep them in memory where the system has a tmpfs.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
# A smaller quarantine and shorter allocation stacks keep each target near
# 100 MB instead of 500; freed memory is still held far longer than one input.
export ASAN_OPTIONS="abort_on_error=1:halt_on_error=1:detect_leaks=1:quarantine_size_mb=32:malloc_context_size=10"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tools/sanitizers/lsan.supp:print_suppressions=0"

failed=0
summary=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts"
  mkdir -p "$corpus" "$artifacts"
  # The seeds are copied in; what the runs add stays in the build directory.
  cp -n tests/fuzz-corpus/"$target"/* "$corpus"/
  log="$build/$target.log"
  echo "== ${target}_fuzz for ${seconds} s$([ "$runs" -ge 0 ] && echo ", at most $runs runs") (log: $log)"
  rc=0
  # shellcheck disable=SC2086  # FUZZ_ARGS: more libFuzzer options, word-split on purpose
  "$build/${target}_fuzz" -max_total_time="$seconds" -runs="$runs" -timeout=60 -print_final_stats=1 ${FUZZ_ARGS:-} \
    -artifact_prefix="$artifacts/$target-" "$corpus" >"$log" 2>&1 || rc=$?
  grep -E '^#[0-9]+' "$log" | tail -n 1 || true
  grep -E 'known toolkit assert' "$log" || true
  summary+=("$(printf '%-12s %12s executions %8s exec/s' "$target" \
    "$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")" \
    "$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")")")
  if [ "$rc" -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$log"; then
    echo "${target}_fuzz FAILED (exit $rc); see $log and $artifacts/"
    grep -E 'ERROR:|runtime error:|fuzz check failed|toolkit assert at|SUMMARY' "$log" | head -20 || true
    failed=1
  fi
  if [ "$minimise" -eq 1 ] && [ "$rc" -eq 0 ]; then
    # Adds to the kept corpus only the inputs that reach something its seeds do not.
    "$build/${target}_fuzz" -merge=1 tests/fuzz-corpus/"$target" "$corpus" >>"$log" 2>&1
    echo "   kept corpus: $(ls tests/fuzz-corpus/"$target" | wc -l) inputs"
  fi
done
echo "== summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
