#!/usr/bin/env bash
# Builds the Debian package and checks it: lintian without errors, every file
# it must hold, a valid desktop entry and metainfo, man pages that render, a
# well-formed service unit, and the programs run from an extracted copy.
# The programs checked are those the build installs; a program whose folder
# is in the tree (cli/, exporter/) must be among them.
# Usage: tools/package-check.sh [BUILD_DIR]   (default build/package)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/package}"
deb=$(tools/package.sh "$build" | tail -n 1)
app_id=org.sentrova.Sentrova

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok:   $*"; }

work=$(mktemp -d /tmp/sentrova-package-check-XXXXXX)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

version=$(dpkg-deb -f "$deb" Version)
echo "Package: $deb (version $version)"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"

# --- Which programs: what the build installs, and at least what the tree has.
mapfile -t programs < <(grep -v '^$' "$build/packaging/installed-programs.txt")
has_program() { local p; for p in "${programs[@]}"; do [ "$p" = "$1" ] && return 0; done; return 1; }
for required in sentrova wdsim; do
  has_program "$required" || fail "the build does not install $required"
done
[ -f cli/CMakeLists.txt ] && ! has_program sentrova-cli && fail "cli/ is in the tree but sentrova-cli is not installed"
[ -f exporter/CMakeLists.txt ] && ! has_program sentrova-exporter &&
  fail "exporter/ is in the tree but sentrova-exporter is not installed"
[ -f server/CMakeLists.txt ] && ! has_program sentrova-server &&
  fail "server/ is in the tree but sentrova-server is not installed"
echo "Programs: ${programs[*]}"

# --- lintian: no errors (warnings are shown).
if lintian --fail-on error --display-level '>=warning' "$deb" >"$work/lintian.txt" 2>&1; then
  pass "lintian: no errors"
else
  fail "lintian reports errors"
fi
sed 's/^/      /' "$work/lintian.txt"

# --- Every file the package must hold.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents.txt"
expected=(/usr/share/doc/sentrova/copyright /usr/share/doc/sentrova/changelog.gz /usr/share/doc/sentrova/README.md)
for p in "${programs[@]}"; do
  expected+=("/usr/bin/$p" "/usr/share/man/man1/$p.1.gz")
done
if has_program sentrova; then
  expected+=("/usr/share/applications/$app_id.desktop" "/usr/share/metainfo/$app_id.metainfo.xml")
  for size in 16 32 48 64 128 256; do
    expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/sentrova.png")
  done
fi
has_program sentrova-exporter && expected+=(/usr/lib/systemd/system/sentrova-exporter.service /etc/sentrova/
  /usr/share/doc/sentrova/examples/exporter.ini /usr/share/doc/sentrova/examples/exporter-web.yml
  /usr/share/sentrova/prometheus/sentrova-alerts.yml /usr/share/sentrova/grafana/sentrova.json
  /usr/share/doc/sentrova/EXPORTER.md)
has_program sentrova-server && expected+=(/usr/lib/systemd/system/sentrova-server.service /etc/sentrova/
  /usr/share/doc/sentrova/examples/server.yml /usr/share/doc/sentrova/examples/server-web.yml
  /usr/share/doc/sentrova/SERVER.md
  /usr/share/sentrova/web/index.html /usr/share/sentrova/web/app.js /usr/share/sentrova/web/style.css)
notify_hooks=(ntfy gotify telegram slack discord teams mail mqtt)
has_program sentrova-cli && expected+=(/usr/lib/systemd/system/sentrova-watch.service
  /usr/share/doc/sentrova/examples/hooks/webhook /usr/share/doc/sentrova/examples/watch.ini
  /usr/share/sentrova/hooks/hook-lib.sh /usr/share/doc/sentrova/NOTIFY.md
  "${notify_hooks[@]/#//usr/share/sentrova/hooks/}")
missing=0
for f in "${expected[@]}"; do
  grep -qxF "$f" "$work/contents.txt" || { fail "missing from the package: $f"; missing=$((missing + 1)); }
done
[ "$missing" -eq 0 ] && pass "dpkg-deb -c lists all ${#expected[@]} expected files"

# --- An extracted copy: the files themselves.
root="$work/root"
dpkg -x "$deb" "$root"

# Every file of ours that a shipped text (example, unit, man page) sends the
# reader to is in the package.
dead=0
while read -r ref; do
  grep -qxF -e "$ref" -e "$ref/" "$work/contents.txt" || { fail "$ref is named in the package but not in it"; dead=$((dead + 1)); }
done < <(find "$root/usr/share/doc/sentrova/examples" "$root/usr/lib/systemd/system" -type f -exec cat {} + 2>/dev/null |
  cat - <(find "$root/usr/share/man" -name '*.gz' -exec zcat {} + 2>/dev/null | sed 's/\\&//g') |
  grep -o '/usr/share/doc/sentrova/[A-Za-z0-9_./-]*[A-Za-z0-9_-]' | sort -u)
[ "$dead" -eq 0 ] && pass "every /usr/share/doc/sentrova file the package names is in it"

if has_program sentrova; then
  if desktop-file-validate "$root/usr/share/applications/$app_id.desktop"; then
    pass "desktop-file-validate"
  else
    fail "desktop-file-validate"
  fi
  if appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml"; then
    pass "appstreamcli validate --no-net"
  else
    fail "appstreamcli validate"
  fi
  grep -q '<image type="source"[^>]*>https://[^<]*/main-window.png</image>' \
    "$root/usr/share/metainfo/$app_id.metainfo.xml" && [ -f docs/main-window.png ] ||
    fail "the metainfo has no screenshot of docs/main-window.png"
  for size in 16 32 48 64 128 256; do
    file -b "$root/usr/share/icons/hicolor/${size}x${size}/apps/sentrova.png" | grep -q "PNG image data, $size x $size" ||
      fail "icon ${size}x${size} is not a ${size}x${size} PNG"
  done
  pass "icons are PNGs of their sizes"
fi

for p in "${programs[@]}"; do
  page="$root/usr/share/man/man1/$p.1.gz"
  if MANWIDTH=80 man --warnings -l "$page" >"$work/man.txt" 2>"$work/man.err" && [ ! -s "$work/man.err" ] &&
    grep -q "^NAME" "$work/man.txt" && grep -q "^ *$p - " "$work/man.txt"; then
    pass "man -l renders $p(1)"
  else
    fail "man -l $p(1): $(cat "$work/man.err")"
  fi
done

if has_program sentrova-exporter; then
  unit="$root/usr/lib/systemd/system/sentrova-exporter.service"
  grep -q "^ExecStart=/bin/sh -c '.*exec /usr/bin/sentrova-exporter --config " "$unit" ||
    fail "the unit does not start the exporter with --config"
  grep -q '^DynamicUser=yes' "$unit" || fail "the unit has no user of its own"
  grep -qx 'RestartPreventExitStatus=2' "$unit" || fail "the exporter unit restarts after a usage error (status 2)"
  grep -q '^SupplementaryGroups=ssl-cert' "$unit" && dpkg-deb -f "$deb" Depends | grep -qw ssl-cert ||
    fail "the unit reads keys through the group ssl-cert, which the package must depend on"
  # The command line the unit's shell picks, with and without the web config:
  # run its script with the exporter replaced by echo and /etc/sentrova by a
  # directory of ours.
  script=$(sed -n "s|^ExecStart=/bin/sh -c '\(.*\)'\$|\1|p" "$unit")
  mkdir -p "$work/etc"
  script=${script//\/etc\/sentrova/$work/etc}
  script=${script//exec \/usr\/bin\/sentrova-exporter/exec echo}
  without=$(sh -c "$script")
  touch "$work/etc/exporter-web.yml"
  with=$(sh -c "$script")
  if [ "$without" = "--config $work/etc/exporter.ini" ] &&
    [ "$with" = "--config $work/etc/exporter.ini --web-config $work/etc/exporter-web.yml" ]; then
    pass "the unit passes --web-config only when the file exists"
  else
    fail "the unit's command lines: without the web config '$without', with it '$with'"
  fi
  # The example web config, as shipped (all commented out), is accepted.
  status=0
  timeout 2 "$root/usr/bin/sentrova-exporter" --config "$root/usr/share/doc/sentrova/examples/exporter.ini" \
    --web-config "$root/usr/share/doc/sentrova/examples/exporter-web.yml" --listen 127.0.0.1:0 \
    >"$work/exporter.log" 2>&1 || status=$?
  [ "$status" -eq 124 ] && pass "the exporter runs with the example settings and web config" ||
    fail "the exporter with the examples ended with status $status: $(cat "$work/exporter.log")"
  # The alerting rules as the tree holds them (./test.sh runs promtool on
  # those), and valid to the promtool at hand.
  shipped="$root/usr/share/sentrova/prometheus/sentrova-alerts.yml"
  if cmp -s "$shipped" packaging/prometheus/sentrova-alerts.yml; then
    pass "the alerting rules are packaging/prometheus/sentrova-alerts.yml"
  else
    fail "the packaged alerting rules differ from packaging/prometheus/sentrova-alerts.yml"
  fi
  if command -v promtool >/dev/null; then
    promtool check rules "$shipped" >"$work/promtool.txt" 2>&1 && pass "promtool check rules on the packaged rules" ||
      fail "promtool check rules: $(cat "$work/promtool.txt")"
  else
    echo "skip: promtool check rules (no promtool: tools/deps.sh test installs it)"
  fi
  # verify needs the program where ExecStart names it: check a copy that
  # names the extracted one.
  sed "s|/usr/bin/sentrova-exporter|$root/usr/bin/sentrova-exporter|" "$unit" >"$work/sentrova-exporter.service"
  # Documentation= names the man page: it must be found in the copy.
  if MANPATH="$root/usr/share/man" systemd-analyze verify "$work/sentrova-exporter.service"; then
    pass "systemd-analyze verify sentrova-exporter.service"
  else
    fail "systemd-analyze verify sentrova-exporter.service"
  fi
fi

if has_program sentrova-cli; then
  unit="$root/usr/lib/systemd/system/sentrova-watch.service"
  grep -q '^ExecStart=/usr/bin/sentrova-cli --config [^ ]* watch' "$unit" || fail "the unit does not start sentrova-cli watch with --config"
  grep -q '^DynamicUser=yes' "$unit" || fail "the watch unit has no user of its own"
  grep -qx 'RestartPreventExitStatus=2' "$unit" || fail "the watch unit restarts after a usage error (status 2)"
  grep -q '^StateDirectory=sentrova$' "$unit" && grep -q '^Environment=XDG_STATE_HOME=%S$' "$unit" ||
    fail "the watch unit does not keep its journal in its state directory"
  # The webhook example runs as it is: executable, and its shell reads it.
  hook="$root/usr/share/doc/sentrova/examples/hooks/webhook"
  if [ -x "$hook" ] && sh -n "$hook" && out=$(SENTROVA_JSON='{}' "$hook" 2>&1; echo "status $?") &&
    [ "$out" = "$(printf 'webhook: SENTROVA_WEBHOOK_URL is not set\nstatus 2')" ]; then
    pass "the webhook example runs (and asks for SENTROVA_WEBHOOK_URL)"
  else
    fail "the webhook example: ${out:-not executable or not valid sh}"
  fi
  # The notification hooks run in place and ask for their settings.
  bad=()
  for h in "${notify_hooks[@]}"; do
    f="$root/usr/share/sentrova/hooks/$h"
    out=$(env -i PATH=/usr/bin:/bin SENTROVA_EVENT=test "$f" 2>&1) && bad+=("$h ran without settings")
    [ -x "$f" ] && sh -n "$f" && [[ "$out" == "$h: SENTROVA_"*" is not set" ]] || bad+=("$h: ${out:-not executable}")
  done
  if [ ${#bad[@]} -eq 0 ]; then
    pass "the ${#notify_hooks[@]} notification hooks run from /usr/share/sentrova/hooks (and ask for their settings)"
  else
    fail "notification hooks: ${bad[*]}"
  fi
  # The example list of the service reads as the list it says it is.
  if out=$("$root/usr/bin/sentrova-cli" --config "$root/usr/share/doc/sentrova/examples/watch.ini" list 2>&1) &&
    grep -q '^rack 1 *192\.0\.2\.10 *2000$' <<<"$out" && grep -q '^rack 2 *2001:db8::20 *2000$' <<<"$out"; then
    pass "the example watch.ini lists its two watchdogs"
  else
    fail "sentrova-cli list of the example watch.ini: $out"
  fi
  dpkg-deb -f "$deb" Recommends | grep -qw curl || fail "the webhook example needs curl, which the package must recommend"
  sed "s|/usr/bin/sentrova-cli|$root/usr/bin/sentrova-cli|" "$unit" >"$work/sentrova-watch.service"
  if MANPATH="$root/usr/share/man" systemd-analyze verify "$work/sentrova-watch.service"; then
    pass "systemd-analyze verify sentrova-watch.service"
  else
    fail "systemd-analyze verify sentrova-watch.service"
  fi
fi

if has_program sentrova-server; then
  unit="$root/usr/lib/systemd/system/sentrova-server.service"
  grep -q '^ExecStart=/usr/bin/sentrova-server --config /etc/sentrova/server.yml --state-dir /var/lib/sentrova-server$' "$unit" ||
    fail "the server unit does not start sentrova-server with its config and state directory"
  grep -q '^DynamicUser=yes' "$unit" || fail "the server unit has no user of its own"
  grep -qx 'RestartPreventExitStatus=2' "$unit" || fail "the server unit restarts after a usage error (status 2)"
  grep -q '^StateDirectory=sentrova-server$' "$unit" || fail "the server unit has no state directory of its own"
  grep -q '^Conflicts=sentrova-watch.service$' "$unit" || fail "the server unit runs beside the watch service"
  # The examples as shipped: the server starts on them (the list from a
  # file of ours), says it listens, and serves the fleet.
  mkdir -p "$work/server"
  printf '[Watchdogs]\nCount=0\n' >"$work/server/empty.ini"
  sed -e "s|^settings: .*|settings: $work/server/empty.ini|" \
      -e "s|^#web_config: .*|web_config: $root/usr/share/doc/sentrova/examples/server-web.yml|" \
      "$root/usr/share/doc/sentrova/examples/server.yml" >"$work/server/server.yml"
  status=0
  timeout 3 "$root/usr/bin/sentrova-server" --config "$work/server/server.yml" --state-dir "$work/server/state" \
    --listen 127.0.0.1:0 >"$work/server.out" 2>"$work/server.log" || status=$?
  if [ "$status" -eq 124 ] && grep -q '^listening on 127\.0\.0\.1:[0-9]*$' "$work/server.out"; then
    pass "the server runs with the example configuration and web config"
  else
    fail "the server with the examples ended with status $status: $(cat "$work/server.out" "$work/server.log")"
  fi
  # The browser page as the tree holds it (tests/server/web_page.py tests those).
  if diff -r "$root/usr/share/sentrova/web" server/web >/dev/null; then
    pass "the page's files are server/web/"
  else
    fail "the packaged page differs from server/web/: $(diff -rq "$root/usr/share/sentrova/web" server/web)"
  fi
  sed "s|/usr/bin/sentrova-server|$root/usr/bin/sentrova-server|" "$unit" >"$work/sentrova-server.service"
  if MANPATH="$root/usr/share/man" systemd-analyze verify "$work/sentrova-server.service"; then
    pass "systemd-analyze verify sentrova-server.service"
  else
    fail "systemd-analyze verify sentrova-server.service"
  fi
fi

# --- The programs, from the extracted copy.
if ldd "$root"/usr/bin/* | grep -q 'not found'; then
  fail "a program needs a library the system lacks: $(ldd "$root"/usr/bin/* | grep 'not found')"
else
  pass "every program finds its libraries"
fi
for p in "${programs[@]}"; do
  [ "$p" = sentrova ] && continue  # the window takes no command line
  exe="$root/usr/bin/$p"
  if out=$("$exe" --version 2>&1) && grep -qF "$version" <<<"$out"; then
    pass "$p --version: $out"
  else
    fail "$p --version did not print $version: $out"
  fi
  if out=$("$exe" --help 2>&1) && grep -qi 'usage' <<<"$out"; then
    pass "$p --help"
  else
    fail "$p --help: $out"
  fi
done
if has_program sentrova; then
  # The window starts and keeps running (settings beside it: the copy's
  # directory is writable); it is stopped after a few seconds.
  status=0
  HOME="$work/home" xvfb-run -a -s "-screen 0 1280x1024x24" timeout 5 "$root/usr/bin/sentrova" \
    >"$work/sentrova.log" 2>&1 || status=$?
  if [ "$status" -eq 124 ]; then
    pass "sentrova starts and runs"
  else
    fail "sentrova ended with status $status: $(cat "$work/sentrova.log")"
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures package check(s) failed" >&2
  exit 1
fi
echo "Package checks passed: $deb"
