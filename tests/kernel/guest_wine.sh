#!/bin/sh
# In the guest: runs a Windows test program under Wine, whose winebus finds the gadget's
# hidraw node through udev.
#   guest_wine.sh PROGRAM.exe [ARGS...]
# Exit: the program's, or 77 when the guest cannot run Wine.
set -u
program=$1
shift

skip() {
    echo "guest: $*"
    [ -n "${LM_RESULTS:-}" ] && echo "$*" > "$LM_RESULTS/skip"
    exit 77
}

command -v wine >/dev/null 2>&1 || skip "no wine in the guest"
[ -s "${LM_WINE_PREFIX_TAR:-}" ] || skip "no Wine prefix to unpack (${LM_WINE_PREFIX_TAR:-unset})"

# Without udevd, winebus never hears of a device plugged in after Wine started.
udevd=/lib/systemd/systemd-udevd
[ -x "$udevd" ] || udevd=$(command -v systemd-udevd 2>/dev/null || true)
[ -n "$udevd" ] || skip "no systemd-udevd (package udev)"
"$udevd" --daemon || skip "systemd-udevd does not start"
udevadm trigger --action=add >/dev/null 2>&1
udevadm settle --timeout=30

export WINEPREFIX=/tmp/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
tar -xf "$LM_WINE_PREFIX_TAR" -C "$WINEPREFIX" || { echo "guest: cannot unpack the Wine prefix"; exit 1; }

# One server for the run, so Wine's services (winebus among them) start once.
wineserver=$(command -v wineserver 2>/dev/null || echo /usr/lib/wine/wineserver)
"$wineserver" -p </dev/null >/dev/null 2>&1
start=$(date +%s)
wine cmd /c exit </dev/null >/dev/null 2>&1 || { echo "guest: Wine does not start"; exit 1; }
echo "guest: Wine up in $(( $(date +%s) - start )) s"

# Paths the program is given are the guest's, reached through Wine's Z: drive.
set -- $(for arg in "$@"; do
    case $arg in --gtest_output=xml:/*) echo "--gtest_output=xml:Z:${arg#--gtest_output=xml:}" ;; *) echo "$arg" ;; esac
done)
wine "$program" "$@" </dev/null
rc=$?
"$wineserver" -k >/dev/null 2>&1
exit $rc
