#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Usage: tools/deps.sh run|test|sanitize|package|screenshots|windows   (prints the sudo command when not root)
set -euo pipefail
what="${1:-run}"
pkgs=(cmake g++ make pkg-config libwxgtk3.2-dev libcli11-dev libcsv-dev nlohmann-json3-dev libsimdjson-dev prometheus-cpp-dev libmicrohttpd-dev libgnutls28-dev libyaml-cpp-dev libcrypt-dev libcurl4-openssl-dev)
case "$what" in
  test) pkgs+=(libgtest-dev xvfb xauth prometheus prometheus-alertmanager python3 curl jq libcurl4-openssl-dev openssl apache2-utils iproute2 nftables mosquitto mosquitto-clients chromium chromium-driver python3-selenium
              dbus-daemon at-spi2-core python3-pyatspi) ;;
  sanitize) pkgs+=(libgtest-dev xvfb xauth clang libclang-rt-14-dev libcurl4-openssl-dev openssl apache2-utils) ;;
  # Man pages, the .deb and its checks (tools/package-check.sh).
  package) pkgs+=(scdoc dpkg-dev file lintian desktop-file-utils appstream man-db systemd xvfb xauth) ;;
  # The Windows programs, cross-built and tested under Wine (tools/windows.sh).
  windows) pkgs=(cmake make pkg-config dpkg-dev g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest libcli11-dev
                 nlohmann-json3-dev wine wine64 nsis xvfb xauth imagemagick x11-utils) ;;
  # The README's screenshots (tools/screenshot.sh).
  screenshots) pkgs+=(xvfb x11-utils imagemagick xdotool dbus-daemon at-spi2-core python3-pyatspi) ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
cmd="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}"
  echo "Run:  sudo sh -c '$cmd'"
  exit 1
fi
echo "Installing: ${missing[*]}"
sh -c "$cmd"
