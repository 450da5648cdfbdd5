#!/bin/sh
# /init of a guest that runs one test executable of a cross build (the
# arm64 build's suite on an arm64 kernel). /suite.env names it, its
# folder and its time limit; its output and exit status go to the results
# line in sections ("=== NAME" lines), and the guest powers off on every path.
export PATH=/bin:/usr/bin:/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
ln -s /proc/self/fd /dev/fd  # as systemd makes it on a real system; tests open pipes through it
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts  # the pause's tests run it on a pseudo-terminal
# /tmp is the initramfs's own, already writable: a tmpfs over it would hide a
# build tree that lives under /tmp, as a CI clone may.

RESULTS=/dev/ttyS1
RESULTS_MODULES=
TEST_SECONDS=300
# shellcheck source=/dev/null
. /arch.env
# shellcheck source=/dev/null
. /suite.env

results=$RESULTS
for module in $RESULTS_MODULES; do modprobe "$module"; done
tries=0
until [ -e "$results" ] || [ "$tries" -ge 100 ]; do
    usleep 20000
    tries=$((tries + 1))
done
stty -F "$results" raw -echo
section() { echo "=== $*" >> "$results"; }
power_off() {
    section end
    sync
    poweroff -f
}
trap power_off EXIT

cd "$TEST_FOLDER" || exit 1
timeout -s KILL "$TEST_SECONDS" "$TEST_PROGRAM" --gtest_color=no < /dev/null > /tmp/test.out 2>&1
status=$?
section output
cat /tmp/test.out >> "$results"
section status
echo "$status" >> "$results"
