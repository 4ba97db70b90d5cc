#!/bin/busybox sh
# First stage in the guest: the host's root, read-only over 9p, under a RAM overlay, with the
# results folder writable at its host path; then the second stage runs in that view.
# The kernel hands lm_results and lm_stage2 from its command line over as variables.
/bin/busybox --install -s /bin
export PATH=/bin

halt() { echo "guest: $*"; echo o > /proc/sysrq-trigger; sleep 10; }

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

while read -r module; do
    insmod "/modules/$module" || halt "cannot load $module"
done < /modules/order

mkdir -p /lower /ram /newroot
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=512000 hostroot /lower ||
    halt "cannot mount the host's root"
mount -t tmpfs -o size=256m tmpfs /ram
mkdir -p /ram/upper /ram/work
mount -t overlay -o lowerdir=/lower,upperdir=/ram/upper,workdir=/ram/work overlay /newroot ||
    halt "cannot make the overlay"
# No cache here: what the guest writes must be on the host before the power goes.
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 results "/newroot$lm_results" ||
    halt "cannot mount the results folder"

umount /proc /sys /dev
exec switch_root /newroot /bin/sh "$lm_stage2" "$lm_results"
