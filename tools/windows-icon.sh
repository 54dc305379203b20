#!/usr/bin/env bash
# The application icon for the Windows resource: each image of the built-in
# XPM (resources/aaaa.xpm) into one .ico, with ImageMagick.
# Usage: tools/windows-icon.sh resources/aaaa.xpm OUT.ico
set -euo pipefail
xpm="$1" out="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# One file per array, with the header ImageMagick looks for.
awk -v dir="$work" '
  /^static const char\* const [a-z0-9_]+\[\] = \{/ { n++; f = dir "/" n ".xpm"; print "/* XPM */" > f;
      print "static char *image[] = {" > f; next }
  f != "" { print > f; if ($0 ~ /^\};/) { close(f); f = "" } }' "$xpm"
images=("$work"/*.xpm)
[ ${#images[@]} -gt 0 ] || { echo "no image in $xpm" >&2; exit 1; }
# The 48-pixel size Explorer shows, scaled from the largest by a whole factor.
convert "${images[0]}" -filter point -resize 150% "$work/48.png"
convert "$work/48.png" "${images[@]}" "$out"
