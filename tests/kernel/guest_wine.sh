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

# The meter is plugged in before Wine starts, as a user's is before the program starts.
echo "$LM_UDC_NAME" > "$LM_UDC_FILE" || { echo "guest: cannot bind the gadget"; exit 1; }
tries=0
until [ -e /dev/hidraw0 ]; do
    tries=$((tries + 1))
    [ $tries -le 300 ] || { echo "guest: no hidraw node after the plug"; exit 1; }
    sleep 0.1
done
udevadm settle --timeout=60

export WINEPREFIX=/tmp/wine-prefix WINEDEBUG=err+all,warn+hid WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
tar -xf "$LM_WINE_PREFIX_TAR" -C "$WINEPREFIX" || { echo "guest: cannot unpack the Wine prefix"; exit 1; }
# The prefix's documents folder is a link to a folder of the host that made it; here it is a
# folder of its own, in RAM, where the command-line tool's backups go.
for documents in "$WINEPREFIX"/drive_c/users/*/Documents; do
    [ -L "$documents" ] || continue
    rm -f "$documents" && mkdir "$documents" || { echo "guest: cannot make $documents"; exit 1; }
done

# One server for the run, so Wine's services (winebus among them) start once.
wineserver=$(command -v wineserver 2>/dev/null || echo /usr/lib/wine/wineserver)
"$wineserver" -p </dev/null >/dev/null 2>&1
start=$(date +%s)
# Wine's services (winebus among them) write to the output of the first program. Both logs
# go to the results folder, so a run that hit its limit still shows how far it got.
log_dir=${LM_RESULTS:-/tmp}
wine cmd /c exit </dev/null >"$log_dir/wine-services.log" 2>&1 ||
    { cat "$log_dir/wine-services.log"; echo "guest: Wine does not start"; exit 1; }
echo "guest: Wine up in $(( $(date +%s) - start )) s"

# Wine cannot write the gadget's configfs and sysfs files, so the program leaves a request
# file here and this loop carries it out. "disconnect": off the bus through soft_connect.
# "connect": an unbind and a bind of the UDC, since after soft_connect's "connect" dummy_hcd
# does not enumerate the device again (error -71); the gadget program and its meter outlive
# the unbind. "renew", while disconnected: a new meter in the gadget (SIGHUP).
export LM_PLUG_DIR=/tmp/lm-plug
mkdir -p "$LM_PLUG_DIR"
(
    while :; do
        for request in "$LM_PLUG_DIR"/disconnect "$LM_PLUG_DIR"/connect "$LM_PLUG_DIR"/renew; do
            [ -e "$request" ] || continue
            case ${request##*/} in
                disconnect) echo disconnect > "$LM_SOFT_CONNECT" ;;
                connect) { echo "" > "$LM_UDC_FILE"; } 2>/dev/null; echo "$LM_UDC_NAME" > "$LM_UDC_FILE" ;;
                renew) kill -HUP "$LM_GADGET_PID" ;;
            esac && result=done || { result=failed; : > "$request.failed"; }
            # Beside the program's log, to line the bus up with what Wine saw.
            echo "$(date +%T) ${request##*/}: $result" >> "$log_dir/plug.log"
            rm -f "$request"
        done
        sleep 0.05
    done
) &
plugger=$!

# Paths the program is given are the guest's, reached through Wine's Z: drive.
set -- $(for arg in "$@"; do
    case $arg in --gtest_output=xml:/*) echo "--gtest_output=xml:Z:${arg#--gtest_output=xml:}" ;; *) echo "$arg" ;; esac
done)
# The guest's hard limit as a time of day (less 30 s for the end of the run), so the program
# can leave out work that would run into it on a heavily loaded machine.
export LM_DEADLINE=$(( $(date +%s) + ${LM_GUEST_LIMIT:-600} - $(cut -d. -f1 /proc/uptime) - 30 ))
# Output through a file: on the guest's terminal Wine's console would redraw every character.
wine "$program" "$@" </dev/null >"$log_dir/wine-test.log" 2>&1
rc=$?
cat "$log_dir/wine-test.log"
if [ $rc -ne 0 ]; then
    echo "guest: Wine's services said:"
    tail -n 40 "$log_dir/wine-services.log"
fi
kill $plugger 2>/dev/null
"$wineserver" -k >/dev/null 2>&1
exit $rc
