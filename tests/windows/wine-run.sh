#!/usr/bin/env bash
# The emulator of the Windows test programs: Wine on the fixture's display.
[ -n "${SENTROVA_WDSIM_PORT_FILE:-}" ] && [ -f "$SENTROVA_WDSIM_PORT_FILE.display" ] &&
  export DISPLAY="$(cat "$SENTROVA_WDSIM_PORT_FILE.display")"
exec wine "$@"
