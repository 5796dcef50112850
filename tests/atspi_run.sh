#!/usr/bin/env bash
# Runs atspi_check.py against the program in a D-Bus session of its own, on
# an X server of its own. Usage: atspi_run.sh PATH/TO/panneau16
set -euo pipefail
work="$(mktemp -d)"
xvfb_pid=""
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
exec 3>"$work/display"
Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
# Quitter ends the program normally, but not every object of the toolkit's
# accessibility bridge is gone by then; the leak checker is not the point here.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
# (and no system bus of the machine's)
DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/panneau16-test-no-bus \
    DISPLAY=":$(cat "$work/display")" dbus-run-session -- /usr/bin/python3 "$(dirname "$0")/atspi_check.py" "$1" \
    2> >(grep -v -e '^dbus-daemon' -e 'SpiRegistry daemon' >&2)
