#!/bin/sh
# The Windows backend through a real USB stack: the kernel_hid guest, with Wine's HID stack
# over hidraw, runs a Windows test program against the gadget, and the Windows command-line
# tool when it is given.
#   run_kernel_hid_wine.sh GADGET_PROGRAM TEST_PROGRAM.exe WORK_DIR [CLI_PROGRAM.exe]
# Exit 0 when the guest's tests passed, 77 when this machine cannot run them, 1 otherwise.
set -u
export LC_ALL=C

SKIP=77
name=kernel_hid_wine
here=$(cd "$(dirname "$0")" && pwd)
gadget=$1
tests=$2
work=$3
cli=${4:-}

skip() { echo "$name skipped: $*"; exit $SKIP; }
fail() { echo "$name failed: $*"; exit 1; }

[ -x "$gadget" ] || skip "no gadget program at $gadget: build the Linux side first" \
    "(cmake --build --preset default --target meter_gadget)"
command -v wine >/dev/null 2>&1 || skip "wine is not installed (packages wine wine64)"
wineserver=$(command -v wineserver 2>/dev/null || echo /usr/lib/wine/wineserver)
[ -x "$wineserver" ] || skip "no wineserver"
# Wine sees a device plugged in after it started only through udevd's events.
command -v udevadm >/dev/null 2>&1 || skip "udevd is not installed (package udev)"

mkdir -p "$work" || fail "cannot create $work"
work=$(realpath "$work")

# The guest's prefix, made once per build folder: winebus on hidraw alone, and every built-in
# DLL a symlink into Wine's own folder instead of a copy (700 MB down to about 13 MB), so the
# guest unpacks it into RAM in seconds.
prefix_tar=$work/wine-prefix.tar
if [ ! -s "$prefix_tar" ]; then
    prefix=$work/wine-prefix
    rm -rf "$prefix"
    echo "$name: making the guest's Wine prefix"
    (
        export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
        unset DISPLAY WAYLAND_DISPLAY
        # No terminal or pipe for Wine's services: they outlive the commands that start them.
        timeout -k 5 180 wine wineboot --init </dev/null >/dev/null 2>&1 || exit 1
        cat > "$work/winebus.reg" <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\winebus]
"Enable SDL"=dword:00000000
"DisableHidraw"=dword:00000000
"DisableInput"=dword:00000001
REG
        timeout -k 5 120 wine regedit /S "Z:$work/winebus.reg" </dev/null >/dev/null 2>&1 || exit 1
        timeout -k 5 60 "$wineserver" -w </dev/null >/dev/null 2>&1
        exit 0
    ) || { "$wineserver" -k >/dev/null 2>&1; fail "cannot make a Wine prefix in $prefix"; }
    grep -q '"DisableHidraw"=dword:00000000' "$prefix/system.reg" ||
        fail "the winebus settings did not reach $prefix/system.reg"

    lib=/usr/lib/x86_64-linux-gnu/wine
    find "$prefix/drive_c" -type f | while read -r file; do
        base=$(basename "$file")
        for dir in "$lib/x86_64-windows" "$lib/i386-windows"; do
            if [ -f "$dir/$base" ] && cmp -s "$file" "$dir/$base"; then
                ln -sf "$dir/$base" "$file"
                break
            fi
        done
    done
    tar -cf "$prefix_tar.part" -C "$prefix" . && mv "$prefix_tar.part" "$prefix_tar" ||
        fail "cannot pack the Wine prefix"
    rm -rf "$prefix" "$work/winebus.reg"
    echo "$name: prefix packed, $(du -k "$prefix_tar" | cut -f1) KiB"
fi

# Wine and its plug-and-play take most of the guest's time; the update pages, a set and a
# get of 12-25 ms each, the rest.
LM_TEST_NAME=$name LM_GUEST_LIMIT=600 LM_GUEST_MEMORY=2048 \
LM_GUEST_RUNNER=$here/guest_wine.sh LM_WINE_PREFIX_TAR=$prefix_tar \
    exec "$here/run_kernel_hid.sh" "$gadget" "$tests" "$work" ${cli:+"$cli"}
