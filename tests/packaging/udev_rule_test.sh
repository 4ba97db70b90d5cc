#!/usr/bin/env bash
# udev_rule_test.sh RULES
# udev's own rule engine (`udevadm test`) on the rule, over hidraw nodes faked in a sysfs of a
# throw-away mount namespace: each meter's node gets the uaccess tag, another device's does not.
# Exit 77 (skipped) where udevadm or a mount namespace is not available.
set -euo pipefail
rules=$(realpath "$1")

if [ "${LM_IN_NAMESPACE:-}" != 1 ]; then
  command -v udevadm >/dev/null || { echo "udevadm missing"; exit 77; }
  if [ "$(id -u)" -eq 0 ]; then ns=(unshare --mount); else ns=(unshare --mount --map-root-user); fi
  "${ns[@]}" mount -t tmpfs none /mnt 2>/dev/null || { echo "no mount namespace here"; exit 77; }
  LM_IN_NAMESPACE=1 exec "${ns[@]}" "$0" "$@"
fi

# In a mount namespace of its own from here: sysfs, /dev, /run and the local rules folder
# are empty stand-ins, so nothing udevadm writes reaches the host.
for dir in /sys /dev /run; do mount -t tmpfs none "$dir"; done
if [ -d /etc/udev/rules.d ]; then
  mount -t tmpfs none /etc/udev/rules.d
else
  mount -t tmpfs none /etc/udev && mkdir /etc/udev/rules.d
fi
# A file here overrides one of the same name that an installed package put in /usr/lib.
cp "$rules" /etc/udev/rules.d/
mkdir -p /sys/bus/usb /sys/bus/hid /sys/class/hidraw

# fake_hidraw N VID PID: a USB device with a HID interface and its hidraw node; prints the
# node's device path.
fake_hidraw() {
  local n=$1 vid=$2 pid=$3
  local usb=/sys/devices/pci0000:00/0000:00:14.0/usb1/1-$n
  local hid=$usb/1-$n:1.0/0003:${vid^^}:${pid^^}.000$n
  local node=$hid/hidraw/hidraw$n
  mkdir -p "$node"
  echo "$vid" >"$usb/idVendor"
  echo "$pid" >"$usb/idProduct"
  echo DEVTYPE=usb_device >"$usb/uevent"
  ln -s /sys/bus/usb "$usb/subsystem"
  ln -s /sys/bus/hid "$hid/subsystem"
  printf 'MAJOR=240\nMINOR=%s\nDEVNAME=hidraw%s\n' "$n" "$n" >"$node/uevent"
  echo "240:$n" >"$node/dev"
  ln -s /sys/class/hidraw "$node/subsystem"
  echo "${node#/sys}"
}

failed=0
check() {
  local n=$1 vid=$2 pid=$3 want=$4
  local path tags
  path=$(fake_hidraw "$n" "$vid" "$pid")
  # The fake sysfs is a tmpfs, which udevadm refuses unless told otherwise.
  tags=$(SYSTEMD_DEVICE_VERIFY_SYSFS=0 udevadm test --action=add "$path" 2>/dev/null | grep '^TAGS=' || true)
  local got=no
  [[ "$tags" == *:uaccess:* ]] && got=yes
  if [ "$got" = "$want" ]; then
    echo "ok   $vid:$pid uaccess=$got ($tags)"
  else
    echo "FAIL $vid:$pid uaccess=$got, expected $want ($tags)"
    failed=1
  fi
}

check 1 104d 2543 yes
check 2 ff4d f544 yes
check 3 ff4d f543 yes
check 4 046d c077 no   # a mouse
check 5 ff4d f545 no   # the meters' vendor, another product
exit $failed
