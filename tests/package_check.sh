#!/usr/bin/env bash
# The Debian packages that scripts/package made, checked by the ecosystem's
# own tools (lintian on the source and binary packages, the desktop entry's
# and AppStream's validators), the package's program started from an
# unpacked copy (it must draw its window and show its icon from there), and
# the package's own autopkgtest against the built package, on this machine
# (autopkgtest's null server: it installs the package, and the package is
# purged again afterwards unless it was installed before).
# Usage: package_check.sh PACKAGES_DIR SOURCE_DIR
set -euo pipefail
packages="$1"; top="$2"
deb="$(ls "$packages"/panneau16_*.deb | head -1)"
changes="$(ls "$packages"/panneau16_*.changes | head -1)"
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
# (every tag, information and pedantic ones included; the few overrides are
# in debian/, each with its reason)
lintian_silent() {
    local status=0
    lintian --pedantic --display-info "$changes" >"$work/lintian" 2>"$work/lintian-errors" || status=$?
    cat "$work/lintian"
    # (lintian that did not run, or stopped, says nothing on its output)
    if [ "$status" -ne 0 ]; then
        echo "lintian exited $status:"
        cat "$work/lintian-errors"
        return 1
    fi
    [ ! -s "$work/lintian" ]
}
check "lintian --pedantic reports no tag on the source and binary packages" lintian_silent
same_version() {
    local project
    project="$(sed -n 's/^project(panneau16 VERSION \([^ ]*\).*/\1/p' "$top/CMakeLists.txt")"
    echo "package $(dpkg-deb -f "$deb" Version), program $project"
    [ "$(dpkg-deb -f "$deb" Version)" = "$project" ]
}
check "the package's version is the program's" same_version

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

# The autopkgtest (debian/tests) against the built package, installed here.
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
autopkgtest_passes() {
    local before status=0
    before="$(dpkg-query -W -f='${Status}' panneau16 2>/dev/null || true)"
    as_root autopkgtest "$changes" -- null || status=$?
    case "$before" in *"ok installed"*) ;; *) as_root env DEBIAN_FRONTEND=noninteractive dpkg --purge panneau16 ;; esac
    return $status
}
check "the autopkgtest passes on the installed package" autopkgtest_passes
echo "package checks: $failed failed"
exit $((failed > 0))
