#!/bin/sh
# In the kernel tests' guest (tests/kernel/run_kernel_hid.sh, as its LM_GUEST_RUNNER): the
# page users get, built with the stand-in images allowed (build-web/kernel-site), served on
# 127.0.0.1, in the host's Chromium with the managed policy granting the gadget meter, driven
# by guest_page_test.js; then the meter's side checked (web_guest_checks, from the default
# build):  guest_web.sh DRIVER [ignored...]
driver=$1
here=$(cd "$(dirname "$0")" && pwd)
site=$(cd "$here/../../build-web/kernel-site" 2>/dev/null && pwd) || { echo "guest: no build-web/kernel-site"; exit 1; }
port=8765

ip link set lo up 2>/dev/null || ifconfig lo 127.0.0.1 up
mkdir -p /dev/shm && mount -t tmpfs tmpfs /dev/shm
# The policy lives in the guest's RAM overlay only.
mkdir -p /etc/chromium/policies/managed
cat > /etc/chromium/policies/managed/lm-updater-test.json <<POLICY
{"WebHidAllowDevicesForUrls":[{"devices":[{"vendor_id":65357,"product_id":62787}],"urls":["http://127.0.0.1:$port"]}]}
POLICY

# The meter plugged in: its gadget bound to the UDC, then its hidraw node awaited.
echo "$LM_UDC_NAME" > "$LM_UDC_FILE" || { echo "guest: cannot plug the meter"; exit 1; }
tries=0
until ls /dev/hidraw* >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || { echo "guest: no hidraw node for the meter"; exit 1; }
    sleep 0.1
done

python3 -m http.server "$port" --bind 127.0.0.1 --directory "$site" >/dev/null 2>&1 &
server=$!
node "$driver" "http://127.0.0.1:$port" "$LM_RESULTS"
rc=$?
kill $server 2>/dev/null
[ $rc -eq 0 ] || exit $rc

# The meter's side: unplugged, the gadget leaves its state behind for the checks.
echo "" > "$LM_UDC_FILE"
"$here/../../build/tests/web/web_guest_checks" --gtest_color=no
