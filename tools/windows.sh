#!/usr/bin/env bash
# The Windows programs, cross-built on Debian and tested under Wine: installs
# the Debian packages it needs, builds the toolkit and libraries once into a
# cache outside the clone (tools/windows-toolkit.sh), cross-builds
# sentrova.exe, sentrova-cli.exe and the installer into build/windows/, and
# runs their tests under Wine against a Linux wdsim.
# Usage: tools/windows.sh [--no-tests]
# Environment: SENTROVA_WINDOWS_CACHE (default ~/.cache/sentrova/windows), JOBS.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=1
[ "${1:-}" = "--no-tests" ] && tests=0
jobs="${JOBS:-$(nproc)}"
tools/deps.sh windows
prefix="$(tools/windows-toolkit.sh)"
build=build/windows
args=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DSENTROVA_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release)
if [ "$tests" = 1 ]; then
  # The tests' simulator is a Linux program: from the Linux build.
  tools/deps.sh run
  cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/test -j"$jobs" --target wdsim
  args+=(-DSENTROVA_TESTS=ON -DSENTROVA_WDSIM="$PWD/build/test/wdsim")
else
  args+=(-DSENTROVA_TESTS=OFF)
fi
cmake -S . -B "$build" "${args[@]}" >/dev/null
cmake --build "$build" -j"$jobs"
if [ "$tests" = 1 ]; then
  (cd "$build" && ctest --output-on-failure)
fi
ls "$build"/sentrova-*-setup.exe
