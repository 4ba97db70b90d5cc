#!/bin/sh
# Boots a throw-away QEMU guest in which the virtual meter is a real USB HID device, and runs
# the real transport against it there.
#   run_kernel_hid.sh GADGET_PROGRAM TEST_PROGRAM WORK_DIR [CLI_PROGRAM]
# Exit 0 when the guest's tests passed, 77 when this machine cannot run the guest, 1 otherwise.
# run_kernel_hid_wine.sh sets LM_TEST_NAME, LM_GUEST_LIMIT (s), LM_GUEST_MEMORY (MiB) and
# LM_GUEST_RUNNER/LM_WINE_PREFIX_TAR (what runs the tests in the guest) for its run;
# LM_GUEST_METERS=2 makes a second meter beside the first, for kernel_hid's bench tests.
set -u
export LC_ALL=C

SKIP=77
name=${LM_TEST_NAME:-kernel_hid}
limit=${LM_GUEST_LIMIT:-240}
here=$(cd "$(dirname "$0")" && pwd)
gadget=$(realpath "$1")
tests=$(realpath "$2")
work=$3
cli=${4:+$(realpath "$4")}

skip() { echo "$name skipped: $*"; exit $SKIP; }
fail() { echo "$name failed: $*"; exit 1; }

# The guest boots this machine's own x86_64 kernel and shares its root.
[ "$(uname -m)" = x86_64 ] || skip "the guest needs an x86_64 host"
for tool in qemu-system-x86_64 timeout modprobe cpio; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
busybox=$(command -v busybox 2>/dev/null || true)
[ -n "$busybox" ] || skip "busybox is not installed (package busybox-static)"
# The initramfs has no libraries, so only a static busybox runs there.
ldd "$busybox" >/dev/null 2>&1 && skip "$busybox is not static (package busybox-static)"

# The newest kernel whose modules are installed: the guest loads them from the host's root.
kernel=
for candidate in $(ls -v /boot/vmlinuz-* 2>/dev/null); do
    version=${candidate#/boot/vmlinuz-}
    [ -r "$candidate" ] && [ -f "/lib/modules/$version/modules.dep" ] && kernel=$candidate
done
[ -n "$kernel" ] || skip "no kernel with its modules in /boot and /lib/modules (package linux-image-amd64)"
version=${kernel#/boot/vmlinuz-}

mkdir -p "$work" || fail "cannot create $work"
work=$(realpath "$work")

# The uncompressed kernel boots directly (PVH) and saves seconds per boot; made once per kernel.
boot_image=$kernel
vmlinux=$work/vmlinux-$version
if [ ! -s "$vmlinux" ] || [ "$kernel" -nt "$vmlinux" ]; then
    rm -f "$vmlinux"
    if command -v xz >/dev/null 2>&1; then
        offset=$(grep -abo "$(printf '\3757zXZ')" "$kernel" 2>/dev/null | head -n 1 | cut -d: -f1)
        if [ -n "$offset" ]; then
            tail -c +"$((offset + 1))" "$kernel" | xz -dcq > "$vmlinux.part" 2>/dev/null
            # xz complains about the bytes after its stream; the ELF header tells success.
            if [ "$(head -c 4 "$vmlinux.part" | od -An -c | tr -d ' ')" = "177ELF" ]; then
                mv "$vmlinux.part" "$vmlinux"
            fi
            rm -f "$vmlinux.part"
        fi
    fi
fi
[ -s "$vmlinux" ] && boot_image=$vmlinux

# Initramfs: busybox, the modules that mount the host's root, and the first-stage init.
initramfs=$work/initramfs-$version.cpio
tree=$work/initramfs-tree
rm -rf "$tree"
mkdir -p "$tree/bin" "$tree/modules" "$tree/proc" "$tree/sys" "$tree/dev" || fail "cannot create $tree"
cp "$busybox" "$tree/bin/busybox"
cp "$here/guest_init.sh" "$tree/init"
chmod 755 "$tree/init" "$tree/bin/busybox"
: > "$tree/modules/order"
for module in virtio_pci 9pnet_virtio 9p overlay; do
    lines=$(modprobe -S "$version" --show-depends "$module" 2>/dev/null) ||
        skip "module $module missing from kernel $version"
    echo "$lines" | while read -r command file rest; do
        [ "$command" = insmod ] || continue
        name=$(basename "$file")
        grep -qx "$name" "$tree/modules/order" && continue
        cp "$file" "$tree/modules/$name" && echo "$name" >> "$tree/modules/order"
    done
done
(cd "$tree" && find . | cpio -o -H newc --quiet > "$initramfs") || fail "cannot build the initramfs"
rm -rf "$tree"

# Each run gets a fresh results folder, the only place the guest can write to on the host.
results=$(mktemp -d "$work/run.XXXXXX") || fail "cannot create a results folder"
# The paths go onto the kernel command line, which cannot carry every character.
for path in "$results" "$here" "$gadget" "$tests" $cli; do
    case $path in *[!A-Za-z0-9._/-]*) skip "path $path has characters the kernel command line cannot carry" ;; esac
done
cat > "$results/guest.env" <<EOF
LM_GADGET=$gadget
LM_TESTS=$tests
LM_RESULTS=$results
LM_GUEST_LIMIT=$limit
LM_CLI=$cli
LM_GUEST_METERS=${LM_GUEST_METERS:-1}
LM_GUEST_RUNNER=${LM_GUEST_RUNNER:-}
LM_WINE_PREFIX_TAR=${LM_WINE_PREFIX_TAR:-}
EOF
# A sanitizer build takes its options into the guest (its suppressions, halting on a finding).
for option in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    eval "value=\${$option:-}"
    [ -n "$value" ] && printf "export %s='%s'\n" "$option" "$value" >> "$results/guest.env"
done

echo "$name: booting $boot_image ($version)"
start=$(date +%s)
# -smap: with it, every Wine process in the guest is killed at an iretq under TCG.
timeout -k 10 "$limit" qemu-system-x86_64 \
    -accel tcg,thread=multi -M pc -cpu max,-smap -smp 2 -m "${LM_GUEST_MEMORY:-1024}" \
    -nographic -no-reboot -nic none -monitor none -serial stdio \
    -kernel "$boot_image" -initrd "$initramfs" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init lm_results=$results lm_stage2=$here/guest_run.sh" \
    -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
    -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
    -fsdev local,id=results,path="$results",security_model=none,multidevs=remap \
    -device virtio-9p-pci,fsdev=results,mount_tag=results \
    < /dev/null
qemu_rc=$?
echo "$name: guest ran $(( $(date +%s) - start )) s, qemu exit $qemu_rc"

[ "$qemu_rc" -eq 124 ] || [ "$qemu_rc" -eq 137 ] && fail "the guest did not finish within the limit"
[ -f "$results/rc" ] || fail "the guest ended without a result (qemu exit $qemu_rc)"
rc=$(cat "$results/rc")
case $rc in
    0) rm -rf "$results"; exit 0 ;;
    "$SKIP") skip "$(cat "$results/skip" 2>/dev/null)" ;;
    *) fail "tests in the guest failed (exit $rc); files kept in $results" ;;
esac
