#!/usr/bin/env bash
# Builds the libraries the Windows programs link, once, into a cache outside the
# clone: wxMSW (static, base/core/net), libpng, libcsv, simdjson and googletest,
# cross-compiled with mingw-w64 from Debian's own sources. The cache directory
# is named by the source versions, the compiler's and this script's hash; it is
# marked complete only after every step succeeded, so a failed or interrupted
# build is redone from scratch on the next run.
# Usage: tools/windows-toolkit.sh            prints the prefix (builds it first when needed)
# Environment: SENTROVA_WINDOWS_CACHE (default ~/.cache/sentrova/windows), JOBS.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
host=x86_64-w64-mingw32
cache_root="${SENTROVA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/sentrova/windows}"
jobs="${JOBS:-$(nproc)}"
"$here/deps.sh" windows >&2
mkdir -p "$cache_root"
log() { echo "windows-toolkit: $*" >&2; }

# Debian's source packages through a private source list and state directory:
# the machine's apt configuration is left as it is.
apt_dir="$cache_root/apt"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "Dir::State::status=/var/lib/dpkg/status"
          -o "APT::Sandbox::User=$(id -un)" -o "Debug::NoLocking=1")
apt_setup() {
  mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  cat > "$apt_dir/sources.list" <<LIST
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main
LIST
  # Once a day is enough to learn of a new Debian revision.
  if [ -z "$(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' -mmin -1440 2>/dev/null | head -1)" ]; then
    apt-get "${apt_opts[@]}" -qq update >&2
  fi
}
src_version() { apt-cache "${apt_opts[@]}" showsrc "$1" | awk '/^Version:/ {print $2}' | sort -V | tail -1; }

sources=(wxwidgets3.2 libpng1.6 libcsv simdjson)
apt_setup
declare -A ver
for s in "${sources[@]}"; do
  ver[$s]="$(src_version "$s")"
  [ -n "${ver[$s]}" ] || { log "no Debian source for $s"; exit 1; }
done
compiler="$($host-g++-posix --version | head -1)"
key_text="$(for s in "${sources[@]}"; do echo "$s ${ver[$s]}"; done; echo "$compiler";
  dpkg-query -W -f='${Version}\n' googletest libz-mingw-w64-dev; sha256sum < "$here/windows-toolkit.sh")"
key="$(echo "$key_text" | sha256sum | cut -c1-16)"
prefix="$cache_root/$key"
if [ -f "$prefix/.complete" ]; then echo "$prefix"; exit 0; fi

log "building into $prefix (once; later runs reuse it)"
rm -rf "$prefix"
mkdir -p "$prefix/src" "$prefix/include" "$prefix/lib"
cd "$prefix/src"
for s in "${sources[@]}"; do
  apt-get "${apt_opts[@]}" -qq source --download-only "$s=${ver[$s]}" >&2
done
for dsc in *.dsc; do dpkg-source --no-check -x "$dsc" >/dev/null; done
srcdir() { find "$prefix/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -1; }
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=
cross=(CC="$host-gcc-posix" CXX="$host-g++-posix" AR="$host-ar" RANLIB="$host-ranlib" WINDRES="$host-windres")

log "libpng ${ver[libpng1.6]}"
(cd "$(srcdir libpng1.6)" && ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
   "${cross[@]}" CFLAGS=-O2 >/dev/null && make -j"$jobs" >/dev/null && make install >/dev/null 2>&1)

log "wxWidgets ${ver[wxwidgets3.2]}"
mkdir -p "$prefix/src/wx-build"
(cd "$prefix/src/wx-build" && "$(srcdir wxwidgets3.2)/configure" --host=$host --build="$(gcc -dumpmachine)" \
   --prefix="$prefix" "${cross[@]}" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" \
   --with-msw --disable-shared --enable-unicode --with-zlib=sys --with-libpng=sys --without-libjpeg \
   --without-libtiff --without-expat --disable-xrc --disable-html --disable-webview --disable-mediactrl \
   --disable-stc --disable-richtext --disable-propgrid --disable-ribbon --disable-aui --with-regex=builtin \
   --without-liblzma --disable-svg >/dev/null \
 && make -j"$jobs" >/dev/null && make install >/dev/null 2>&1)

log "libcsv ${ver[libcsv]}"
(cd "$(srcdir libcsv)" && "$host-gcc-posix" -O2 -c libcsv.c -o libcsv.o && "$host-ar" rcs "$prefix/lib/libcsv.a" libcsv.o \
 && cp csv.h "$prefix/include/")

log "simdjson ${ver[simdjson]}"
(d="$(srcdir simdjson)" && mkdir -p "$prefix/src/simdjson-build" && cd "$prefix/src/simdjson-build" \
 && cmake -S "$d" -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DSIMDJSON_DEVELOPER_MODE=OFF >/dev/null \
 && cmake --build . -j"$jobs" >/dev/null && cmake --install . >/dev/null)

log "googletest"
(mkdir -p "$prefix/src/gtest-build" && cd "$prefix/src/gtest-build" \
 && cmake -S /usr/src/googletest -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF >/dev/null \
 && cmake --build . -j"$jobs" >/dev/null && cmake --install . >/dev/null)

# Header-only libraries: Debian's own headers, architecture-independent.
cp -r /usr/include/CLI /usr/include/nlohmann "$prefix/include/"
mkdir -p "$prefix/lib/cmake"
cp -r /usr/share/cmake/nlohmann_json "$prefix/lib/cmake/" 2>/dev/null || cp -r /usr/lib/cmake/nlohmann_json "$prefix/lib/cmake/"
cp -r /usr/share/cmake/CLI11 "$prefix/lib/cmake/" 2>/dev/null || cp -r /usr/lib/cmake/CLI11 "$prefix/lib/cmake/" 2>/dev/null || true

rm -rf "$prefix/src"
echo "$key_text" > "$prefix/.complete"
log "done"
echo "$prefix"
