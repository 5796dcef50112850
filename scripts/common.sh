# Shared by the scripts: install what is missing from Debian's packages,
# then configure and build.

set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# What the build and the panel need on a fresh Debian 12 (libqt6svg6 renders
# the window icon at build time; qt6-wayland, as the package recommends,
# runs the panel natively in a Wayland session).
packages=(cmake make g++ pkgconf qt6-base-dev qt6-qpa-plugins libqt6svg6
          fontconfig fonts-dejavu-core fonts-liberation2 ccache qt6-wayland)
# What the tests need besides: a real X server, pointer events and window
# properties for the shipped executable, the key repeat set (xset); headless Wayland compositors
# (weston, sway, and sway's XWayland), a virtual keyboard (wtype) and the client library the
# test's virtual pointer is built on; Qt's window-system interface, for
# touches; a window manager (openbox), logind and the screen savers on
# private buses (python3-dbusmock) and a screen locker (xtrlock), to take a
# hold away; a FUSE file system to stall; the accessibility bus and a client
# of it; the package tools and validators; the tools people kill a program
# by name with (pkill, killall); dbus-launch (dbus-x11), which the panel must
# not start where the session has no bus.
test_packages=(xvfb xdotool x11-utils x11-xserver-utils dbus at-spi2-core python3-pyatspi python3-dbusmock openbox xtrlock
               dpkg-dev debhelper build-essential lintian autopkgtest xauth desktop-file-utils appstream weston
               fuse3 libfuse3-dev procps psmisc sway xwayland wtype libwayland-dev dbus-x11
               qt6-base-private-dev)

# install_missing [--no-recommends] [more packages...]
install_missing() {
    local missing=() options=()
    if [ "${1:-}" = --no-recommends ]; then
        options=(--no-install-recommends)
        shift
    fi
    for p in "${packages[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
        echo "Missing packages, and neither root nor sudo to install them: apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    apt_update
    as_root apt-get -o DPkg::Lock::Timeout=600 install -y "${options[@]}" "${missing[@]}"
}

# as_root COMMAND...: as root, through sudo where needed; DEBIAN_FRONTEND
# survives sudo.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        env DEBIAN_FRONTEND=noninteractive "$@"
    else
        sudo env DEBIAN_FRONTEND=noninteractive "$@"
    fi
}

# Fresh package lists; a dpkg lock held by another apt is waited for.
apt_update() {
    as_root apt-get -o DPkg::Lock::Timeout=600 update
}

# Compiled objects are cached in build-ccache/, shared by the build trees
# (paths below the checkout count as relative, so another checkout of the
# same sources hits the same entries).
# (a run for another user in a copy of the tree brings its own CCACHE_DIR,
# read-only)
export CCACHE_DIR="${CCACHE_DIR:-$top/build-ccache}" CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1

# The hardened build the Debian package is made from.
hardening=(-DCMAKE_CXX_FLAGS="-D_FORTIFY_SOURCE=2 -fstack-protector-strong"
           -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro,-z,now" -DCMAKE_INSTALL_PREFIX=/usr)
# The trees the tests run: optimised and hardened as the package is (-O2),
# without the debugging information that costs a third of the compile time
# and changes no code. The core's tree, the suite's and the guest's compile
# their common files alike, so each takes the others' objects from the cache.
tested_build=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" "${hardening[@]}")

# The guest's packages (its emulator without the recommended desktop
# integration: 122 packages more, and nothing the guest uses).
guest_packages=(qemu-system-x86 busybox-static cpio)

# The stages of a run (scripts/test, scripts/test-user) and how each went,
# one a line (name, result, seconds, rows skipped), in a file that the
# script which began the run makes and its children's stages add to; that
# script prints the summary (stages_summary).
stages_mine=0
stages_begin() {
    if [ -z "${PANNEAU16_STAGES:-}" ]; then
        PANNEAU16_STAGES="$(mktemp /tmp/panneau16-stages.XXXXXX)"
        export PANNEAU16_STAGES
        stages_mine=1
    fi
}
# stage_record NAME RESULT [SECONDS [SKIPPED]]
stage_record() {
    printf '%s\t%s\t%s\t%s\n' "$1" "$2" "${3:-}" "${4:-0}" >>"$PANNEAU16_STAGES"
}

# stage NAME COMMAND...: runs a stage of a script, says how long it took,
# and records how it went; once a stage of the run has failed, the later
# ones are not run. The command runs in a shell of its own that ends at its
# first failure, and may write the reasons of the rows it skipped, one a
# line, to $PANNEAU16_STAGE_SKIPS (skipped_rows).
stage() {
    local name="$1" started=$SECONDS status=0
    shift
    stages_begin
    if cut -f2 "$PANNEAU16_STAGES" | grep -qx failed; then
        stage_record "$name" "not run"
        echo "stage $name: not run, an earlier stage failed"
        return 0
    fi
    local skips="$PANNEAU16_STAGES.$(wc -l <"$PANNEAU16_STAGES").skips"
    : >"$skips"
    set +e
    (set -e; export PANNEAU16_STAGE_SKIPS="$skips"; "$@")
    status=$?
    set -e
    local took=$((SECONDS - started)) result=passed
    [ "$status" -eq 0 ] || result="failed"
    stage_record "$name" "$result" "$took" "$(wc -l <"$skips")"
    echo "stage $name: $result, $took s"
}

# skipped_rows LOG...: the reason of each row skipped, one a line, from
# what QTest programs ("SKIP   : Class::function(row) reason") and the core's
# checks ("SKIP reason") printed.
skipped_rows() {
    perl -ne 'if (/^SKIP +: \w+::\w+(\((?:[^()]++|(?1))*\))? (.*)$/) { print "$2\n" }
              elsif (/^SKIP (?! *:)(.*)$/) { print "$1\n" }' "$@"
}

# Why rows of the shipped program skip where it cannot be run in private
# namespaces (its port bound over /dev/ttyS0): user namespaces refused.
shipped_unrun='^no private (mount|PID) namespace here'
# Why rows skip in one share of a program: another share runs them.
shared_out='share of .* runs this$'

# Prints one line per stage of the run, the rows skipped by reason, and a
# last line of the whole: failed (which stage), passed, or passed with the
# shipped program's rows not run; returns nonzero when a stage failed.
stages_summary() {
    local name result took skipped failed="" not_run=0 all_skipped=0 unrun shared index=0 reasons=""
    echo
    while IFS=$'\t' read -r name result took skipped; do
        if [ "$result" = "not run" ]; then
            echo "stage $name: not run"
            not_run=$((not_run + 1))
        else
            echo "stage $name: $result, $took s$([ "$skipped" -eq 0 ] || echo ", $skipped rows skipped")"
            [ "$result" = passed ] || failed="${failed:+$failed, }$name"
            all_skipped=$((all_skipped + skipped))
            if [ "$skipped" -gt 0 ]; then
                reasons+="rows skipped in stage $name, by reason:"$'\n'
                reasons+="$(sort "$PANNEAU16_STAGES.$index.skips" | uniq -c | sort -rn)"$'\n'
            fi
        fi
        index=$((index + 1))
    done <"$PANNEAU16_STAGES"
    printf '%s' "$reasons"
    unrun="$(cat "$PANNEAU16_STAGES".*.skips 2>/dev/null | grep -cE "$shipped_unrun" || true)"
    shared="$(cat "$PANNEAU16_STAGES".*.skips 2>/dev/null | grep -cE "$shared_out" || true)"
    rm -f "$PANNEAU16_STAGES" "$PANNEAU16_STAGES".*.skips
    local rows="$all_skipped rows skipped"
    [ "$shared" -eq 0 ] || rows="$rows ($shared of them run by another share)"
    if [ -n "$failed" ]; then
        echo "scripts/$(basename "$0"): FAILED: $failed; $not_run stages not run; $rows"
        return 1
    elif [ "$unrun" -gt 0 ]; then
        echo "scripts/$(basename "$0"): passed, but NOT everything: $unrun rows of the shipped program" \
             "skipped (user namespaces refused: no private namespaces for it and its port); in all $rows"
    else
        echo "scripts/$(basename "$0"): passed; $rows"
    fi
}

# build DIR [cmake options...] [--target NAME]...
build() {
    local dir="$1"; shift
    local options=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache) targets=()
    while [ $# -gt 0 ]; do
        if [ "$1" = --target ]; then targets+=("$2"); shift 2; else options+=("$1"); shift; fi
    done
    cmake -S "$top" -B "$dir" "${options[@]}" >/dev/null
    cmake --build "$dir" -j"$(nproc)" ${targets[@]+--target "${targets[@]}"}
}
