#!/usr/bin/env bash
# The installer under Wine: a silent install into Program Files, the installed
# sentrova-cli.exe answering status and check against the Linux wdsim, the
# Start-menu entries and the PATH entry, the installed sentrova.exe showing
# the wdsim's status from the settings in %APPDATA%, then a silent uninstall
# that removes what it installed and leaves the user's settings.
# Usage: installer.sh SETUP_EXE WININSPECT_EXE PORT_FILE
set -euo pipefail
# The fixture's display (fixture.sh).
[ -f "$3.display" ] && export DISPLAY="$(cat "$3.display")"
setup="$1" inspect="$2" portfile="$3" port="$(awk '/^port /{print $2; exit}' "$3")"
fail() { echo "FAIL: $*" >&2; exit 1; }
drive="$WINEPREFIX/drive_c"
dir="$drive/Program Files/Sentrova"
rm -f "$drive"/users/*/AppData/Roaming/sentrova/sentrovaSettings.ini
wine "$setup" /S >/dev/null 2>&1 || fail "the installer failed"
for _ in $(seq 100); do [ -f "$dir/uninstall.exe" ] && break; sleep 0.1; done
for f in sentrova.exe sentrova-cli.exe uninstall.exe; do [ -f "$dir/$f" ] || fail "$f not installed"; done
ls "$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Sentrova/" | grep -q 'Sentrova Overview.lnk' \
  || fail "no Start-menu entry for the Overview"
wine reg query 'HKCU\Environment' /v Path 2>/dev/null | tr -d '\r' | grep -qi 'Program Files\\Sentrova' \
  || fail "the command line's folder is not on the user's PATH"
out="$(wine "$dir/sentrova-cli.exe" status "127.0.0.1:$port" 2>&1 | tr -d '\r')"
grep -q '^Comm. port: *COM1$' <<<"$out" || fail "installed status: $out"
set +e
out="$(wine "$dir/sentrova-cli.exe" check "127.0.0.1:$port" 2>&1 | tr -d '\r')"; rc=$?
set -e
[ "$rc" -le 1 ] || fail "installed check ($rc): $out"
# Installed under Program Files: the settings go to the user's folder.
out="$(wine "$dir/sentrova-cli.exe" add Kept "127.0.0.1:$port" 2>&1 | tr -d '\r')" || fail "installed add: $out"
settings="$(find "$drive/users" -ipath '*AppData/Roaming/sentrova/sentrovaSettings.ini' | head -1)"
[ -n "$settings" ] || fail "no settings file under %APPDATA%: $out"
# The installed window: Wine lets anyone write into Program Files, so only
# the settings in %APPDATA% list the wdsim, and nothing may land beside it.
bash "$(dirname "$0")/window.sh" "$dir/sentrova.exe" "$inspect" "$portfile" --installed \
  || fail "the installed sentrova.exe did not show the wdsim's status"
[ ! -e "$dir/sentrovaSettings.ini" ] || fail "the installed program wrote its settings into Program Files"
wine "$dir/uninstall.exe" /S >/dev/null 2>&1 || true
# The uninstaller runs on from a copy of itself: its work is waited for.
for _ in $(seq 100); do [ -e "$dir/sentrova.exe" ] || [ -e "$dir/sentrova-cli.exe" ] || [ -e "$dir/uninstall.exe" ] || break; sleep 0.1; done
[ ! -e "$dir/sentrova.exe" ] && [ ! -e "$dir/sentrova-cli.exe" ] || fail "the uninstaller left the programs"
[ -f "$settings" ] || fail "the uninstaller removed the user's settings"
echo "installer under Wine: installed, answered, uninstalled; settings kept"
