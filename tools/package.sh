#!/usr/bin/env bash
# Builds the Debian package of every program this tree builds, in build/package
# (or the directory given), and prints its path (the build's output goes to
# standard error).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh package
build="${1:-build/package}"
# Debian's own compiler and linker flags, with every hardening feature.
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DSENTROVA_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
cmake --build "$build" -j"$(nproc)" >&2
rm -f "$build"/sentrova_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$PWD/$build"/sentrova_*.deb
