#!/bin/sh
# Second stage in the guest: the meter as a USB HID device on dummy_hcd through a configfs
# gadget with one FunctionFS function, then the tests against it. Writes the exit code of
# the tests (77: the guest lacks something) to rc in the results folder, then powers off.
results=$1
. "$results/guest.env"
export LM_RESULTS LM_WINE_PREFIX_TAR LM_GUEST_LIMIT
export PATH=/usr/sbin:/usr/bin:/sbin:/bin

finish() {
    echo "$1" > "$results/rc"
    sync
    echo o > /proc/sysrq-trigger
    sleep 10 2>/dev/null
}
skip() { echo "guest: $*" | tee "$results/skip"; finish 77; }
fail() { echo "guest: $*"; finish 1; }

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# No udevd runs here, so the monitor must use the kernel's events; /run keeps no host state.
mount -t tmpfs tmpfs /run
# /tmp stays the overlay's: the project and its results folder may live under the host's /tmp.

for module in configfs dummy_hcd libcomposite usb_f_fs usbhid hid_generic; do
    modprobe "$module" || skip "cannot load module $module"
done
mountpoint -q /sys/kernel/config || mount -t configfs configfs /sys/kernel/config ||
    skip "cannot mount configfs"
[ -e /sys/class/udc/dummy_udc.0 ] || skip "dummy_hcd made no dummy_udc.0"

gadget_dir=/sys/kernel/config/usb_gadget/lm
mkdir "$gadget_dir" || fail "cannot create the gadget"
cd "$gadget_dir" || fail "no gadget folder"
echo 0xFF4D > idVendor
echo 0xF543 > idProduct
echo 0x0100 > bcdDevice
echo 0x0200 > bcdUSB
mkdir strings/0x409
echo "Divoda" > strings/0x409/manufacturer
echo "LM-11" > strings/0x409/product
echo "0001" > strings/0x409/serialnumber
mkdir configs/c.1 configs/c.1/strings/0x409
echo "meter" > configs/c.1/strings/0x409/configuration
echo 100 > configs/c.1/MaxPower
mkdir functions/ffs.meter || fail "cannot create the FunctionFS function"
ln -s functions/ffs.meter configs/c.1/ || fail "cannot link the function"
cd /

mkdir -p /dev/ffs-meter
mount -t functionfs meter /dev/ffs-meter || fail "cannot mount functionfs"

state=$results/meter-state.bin
transfers=$results/meter-transfers.bin
"$LM_GADGET" /dev/ffs-meter "$state" "$transfers" &
gadget_pid=$!
# The endpoint file appears once the gadget program has written its descriptors.
tries=0
until [ -e /dev/ffs-meter/ep1 ]; do
    tries=$((tries + 1))
    [ $tries -le 200 ] || fail "the gadget program wrote no descriptors"
    kill -0 $gadget_pid 2>/dev/null || fail "the gadget program ended early"
    sleep 0.05
done

export LM_UDC_FILE=$gadget_dir/UDC
export LM_UDC_NAME=dummy_udc.0
export LM_SOFT_CONNECT=/sys/class/udc/dummy_udc.0/soft_connect
export LM_METER_STATE=$state LM_METER_TRANSFERS=$transfers
# SIGUSR1 makes the meter hang, SIGUSR2 answer again; SIGHUP, while unplugged, makes it new.
export LM_GADGET_PID=$gadget_pid
# The command-line tool, when given: the update test runs it in place of the handlers.
export LM_CLI="${LM_CLI:-}" LM_RESULTS="$results"
export HOME=/tmp
# LM_GUEST_RUNNER (the Wine runner) starts the tests when set.
$LM_GUEST_RUNNER "$LM_TESTS" --gtest_color=no --gtest_output=xml:"$results/kernel_hid.xml"
rc=$?

# The gadget program outlives an unplug, so it is ended here, once the meter is unplugged (a
# test that failed early may not have). A SIGTERM just before its read of ep0 is seen only at
# the next event: repeated, then SIGKILL after 3 s.
echo "" > "$gadget_dir/UDC" 2>/dev/null
(
    for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do
        kill -TERM $gadget_pid 2>/dev/null || exit 0
        sleep 0.2
    done
    kill -KILL $gadget_pid 2>/dev/null
) &
stopper=$!
wait $gadget_pid
gadget_rc=$?
kill $stopper 2>/dev/null
if [ $gadget_rc -ne 0 ]; then
    echo "guest: the gadget program failed or did not end on SIGTERM (exit $gadget_rc)"
    [ $rc -ne 0 ] || rc=1
fi
if [ $rc -ne 0 ]; then
    echo "guest: kernel messages:"
    dmesg | tail -n 40
fi
finish $rc
