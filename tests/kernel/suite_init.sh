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

TEST_SECONDS=300
# shellcheck source=/dev/null
. /suite.env
# shellcheck source=tests/kernel/results_line.sh
. /results_line.sh

cd "$TEST_FOLDER" || exit 1
# busybox sh starts its commands with SIGQUIT ignored: the suite starts as
# from a user's shell, every signal at its default action.
(trap - INT QUIT; exec timeout -s KILL "$TEST_SECONDS" "$TEST_PROGRAM" --gtest_color=no < /dev/null > /tmp/test.out 2>&1)
status=$?
section output
cat /tmp/test.out >> "$results"
section status
echo "$status" >> "$results"
