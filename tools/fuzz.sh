#!/usr/bin/env bash
# Builds the libFuzzer targets (bytes from a watchdog server, the settings
# file, the exporter's requests) with clang and runs each for a while over a
# copy of the seed corpus.
# Usage: tools/fuzz.sh [seconds per target, default 30]
# Needs clang and libclang-rt-14-dev. Build directory: $FUZZ_BUILD, default
# build/fuzz. Fails on any crash, leak, sanitizer report or failed check; the
# input that caused it is left in <build>/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
case "$seconds" in
  '' | *[!0-9]*) echo "usage: $0 [seconds]" >&2; exit 2 ;;
esac
build="${FUZZ_BUILD:-build/fuzz}"

cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER="${CXX:-clang++}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target receive_fuzz settings_fuzz request_fuzz

export ASAN_OPTIONS="abort_on_error=1:halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tools/sanitizers/lsan.supp:print_suppressions=0"

failed=0
for target in receive settings request; do
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts"
  mkdir -p "$corpus" "$artifacts"
  # The seeds are copied in; what the runs add stays in the build directory.
  cp -n tests/fuzz-corpus/"$target"/* "$corpus"/
  log="$build/$target.log"
  echo "== ${target}_fuzz for ${seconds} s (log: $log)"
  rc=0
  "$build/${target}_fuzz" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$target-" "$corpus" >"$log" 2>&1 || rc=$?
  grep -E '^#[0-9]+' "$log" | tail -n 1 || true
  grep -E 'known toolkit assert|stat::(number_of_executed_units|average_exec_per_sec)' "$log" || true
  if [ "$rc" -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$log"; then
    echo "${target}_fuzz FAILED (exit $rc); see $log and $artifacts/"
    grep -E 'ERROR:|runtime error:|fuzz check failed|toolkit assert at|SUMMARY' "$log" | head -20 || true
    failed=1
  fi
done
exit "$failed"
