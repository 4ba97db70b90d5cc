#!/bin/sh
# Second stage in the guest: the meter as a USB HID device on dummy_hcd through a configfs
# gadget with one FunctionFS function (and with LM_GUEST_METERS=2 a second meter the same way
# on a second UDC), then the tests against it. Writes the exit code of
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

# LM_GUEST_METERS=2: a second meter on a UDC of its own (dummy_hcd num=2), of another identity.
meters=${LM_GUEST_METERS:-1}
for module in configfs dummy_hcd libcomposite usb_f_fs usbhid hid_generic; do
    options=
    [ "$module" = dummy_hcd ] && [ "$meters" = 2 ] && options=num=2
    modprobe "$module" $options || skip "cannot load module $module"
done
mountpoint -q /sys/kernel/config || mount -t configfs configfs /sys/kernel/config ||
    skip "cannot mount configfs"
[ -e /sys/class/udc/dummy_udc.0 ] || skip "dummy_hcd made no dummy_udc.0"
[ "$meters" = 1 ] || [ -e /sys/class/udc/dummy_udc.1 ] || skip "dummy_hcd made no dummy_udc.1"

# make_meter GADGET FUNCTION SERIAL INDEX STATE TRANSFERS: the configfs gadget GADGET with
# one FunctionFS function, mounted at /dev/ffs-FUNCTION, and its gadget program serving meter
# INDEX, leaving its state and transfers in STATE and TRANSFERS; sets gadget_dir, gadget_pid.
make_meter() {
    ffs=$2
    gadget_dir=/sys/kernel/config/usb_gadget/$1
    mkdir "$gadget_dir" || fail "cannot create the gadget $1"
    cd "$gadget_dir" || fail "no gadget folder $1"
    echo 0xFF4D > idVendor
    echo 0xF543 > idProduct
    echo 0x0100 > bcdDevice
    echo 0x0200 > bcdUSB
    mkdir strings/0x409
    echo "Divoda" > strings/0x409/manufacturer
    echo "LM-11" > strings/0x409/product
    echo "$3" > strings/0x409/serialnumber
    mkdir configs/c.1 configs/c.1/strings/0x409
    echo "meter" > configs/c.1/strings/0x409/configuration
    echo 100 > configs/c.1/MaxPower
    mkdir "functions/ffs.$ffs" || fail "cannot create the FunctionFS function of $1"
    ln -s "functions/ffs.$ffs" configs/c.1/ || fail "cannot link the function of $1"
    cd /

    mkdir -p "/dev/ffs-$ffs"
    mount -t functionfs "$ffs" "/dev/ffs-$ffs" || fail "cannot mount functionfs for $1"

    "$LM_GADGET" --meter "$4" "/dev/ffs-$ffs" "$5" "$6" &
    gadget_pid=$!
    # The endpoint file appears once the gadget program has written its descriptors.
    tries=0
    until [ -e "/dev/ffs-$ffs/ep1" ]; do
        tries=$((tries + 1))
        [ $tries -le 200 ] || fail "the gadget program of $1 wrote no descriptors"
        kill -0 $gadget_pid 2>/dev/null || fail "the gadget program of $1 ended early"
        sleep 0.05
    done
}

gadget_dir_2=
gadget_pid_2=
if [ "$meters" = 2 ]; then
    make_meter lm2 meter2 0002 1 "$results/meter2-state.bin" "$results/meter2-transfers.bin"
    gadget_dir_2=$gadget_dir gadget_pid_2=$gadget_pid
    export LM_UDC_FILE_2=$gadget_dir/UDC LM_UDC_NAME_2=dummy_udc.1 LM_GADGET_PID_2=$gadget_pid
    export LM_METER_STATE_2=$results/meter2-state.bin LM_METER_TRANSFERS_2=$results/meter2-transfers.bin
fi
state=$results/meter-state.bin
transfers=$results/meter-transfers.bin
make_meter lm meter 0001 0 "$state" "$transfers"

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

# The gadget programs outlive an unplug, so they are ended here, once the meters are unplugged
# (a test that failed early may not have). A SIGTERM just before a read of ep0 is seen only at
# the next event: repeated, then SIGKILL after 3 s.
stop_meter() {
    echo "" > "$1/UDC" 2>/dev/null
    (
        for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do
            kill -TERM $2 2>/dev/null || exit 0
            sleep 0.2
        done
        kill -KILL $2 2>/dev/null
    ) &
    stopper=$!
    wait $2
    gadget_rc=$?
    kill $stopper 2>/dev/null
    if [ $gadget_rc -ne 0 ]; then
        echo "guest: the gadget program of $1 failed or did not end on SIGTERM (exit $gadget_rc)"
        [ $rc -ne 0 ] || rc=1
    fi
}
stop_meter "$gadget_dir" $gadget_pid
[ -z "$gadget_pid_2" ] || stop_meter "$gadget_dir_2" $gadget_pid_2
if [ $rc -ne 0 ]; then
    echo "guest: kernel messages:"
    dmesg | tail -n 40
fi
finish $rc
