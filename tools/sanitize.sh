#!/usr/bin/env bash
# Builds the core, link, command line, exporter, server and simulator with a sanitizer
# and runs their tests (the script tests with Prometheus, Alertmanager and the
# notification services, and the vanished-peer test with its window, run in the plain build).
# Usage: tools/sanitize.sh address|thread   (address = ASan + UBSan)
# Any sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:?address or thread}"
tools/deps.sh sanitize
build="build/san-$kind"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSENTROVA_SANITIZE="$kind" >/dev/null
cmake --build "$build" -j"$(nproc)" --target core_tests link_tests cli_tests sentrova-cli exporter_tests server_tests sentrova-server wdsim
supp="$PWD/tools/sanitizers"
export ASAN_OPTIONS="abort_on_error=1:halt_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
(cd "$build" && ctest --output-on-failure -j2 -E '^(gui_[a-z0-9_]+|vanished_peer|hooks_notify|exporter_[a-z0-9_]+|server_prometheus)$' --timeout 300)
