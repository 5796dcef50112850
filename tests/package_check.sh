#!/usr/bin/env bash
# The installed files and the Debian package, checked by the ecosystem's own
# tools, and the package's program started from an unpacked copy: it must
# draw its window and show its icon from there. Nothing is installed into
# the system. Usage: package_check.sh PATH/TO/panneau16_*.deb SOURCE_DIR
set -euo pipefail
deb="$1"; top="$2"
work="$(mktemp -d)"
xvfb_pid=""; panel_pid=""
cleanup() {
    [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
failed=0
check() { # check NAME COMMAND...
    if "${@:2}" >"$work/out" 2>&1; then echo "ok: $1"; else echo "FAILED: $1"; cat "$work/out"; failed=$((failed + 1)); fi
}

dpkg-deb -x "$deb" "$work/root"
share="$work/root/usr/share"
id=org.panneau16.Panneau16
check "desktop entry valid" desktop-file-validate "$share/applications/$id.desktop"
check "AppStream metadata valid" appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml"
check "icon installed" test -s "$share/icons/hicolor/scalable/apps/$id.svg"
check "manual page installed" test -s "$share/man/man1/panneau16.1.gz"
check "copyright installed" test -s "$share/doc/panneau16/copyright"
recommends_wayland() { dpkg-deb -f "$deb" Recommends | grep -qw qt6-wayland; }
check "Qt's Wayland platform recommended" recommends_wayland
lintian_errors() { ! lintian "$deb" 2>/dev/null | grep '^E:'; }
check "lintian reports no error" lintian_errors

# The unpacked program on a private X server, with the unpacked data.
exec 3>"$work/display"
Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
XDG_DATA_DIRS="$share" QT_QPA_PLATFORM=xcb "$work/root/usr/bin/panneau16" >/dev/null 2>&1 &
panel_pid=$!
window="$(timeout 20 xdotool search --sync --onlyvisible --name '^Panneau de commande 16 canaux' | head -1 || true)"
check "window shown" test -n "$window"
if [ -n "$window" ]; then
    xprop -id "$window" WM_CLASS _NET_WM_ICON >"$work/properties"
    wm_class="$(sed -n 's/^StartupWMClass=//p' "$share/applications/$id.desktop")"
    check "window class matches the desktop entry" grep -q "WM_CLASS(STRING) = \"$wm_class\"" "$work/properties"
    check "window shows the icon" grep -q 'Icon (64 x 64)' "$work/properties"
fi
echo "package checks: $failed failed"
exit $((failed > 0))
