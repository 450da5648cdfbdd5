#!/bin/sh
# /init of the kernel-lane guest. /scenario.env (added per scenario) says
# which gadgets to bind and how to run dapload; the results go to ttyS1 in
# sections ("=== NAME" lines) for the host to check, and the guest powers
# off on every path.
export PATH=/bin:/usr/bin:/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run

UDC_COUNT=1
RUN_AS=root
HOLD=0
UDEV=0
PACKAGE=0
DAPLOAD_ARGS=
DAPLOAD_SECONDS=30
DAPLOAD_AGAIN=0
PARALLEL=0
# shellcheck source=/dev/null
. /scenario.env
# The variables of the scenario that dapload itself reads.
if [ -n "${DAPLOAD_PROBE+set}" ]; then export DAPLOAD_PROBE; fi
if [ -n "${DAPLOAD_VERIFY+set}" ]; then export DAPLOAD_VERIFY; fi
# shellcheck source=tests/kernel/results_line.sh
. /results_line.sh

for module in configfs libcomposite usb_f_fs; do modprobe "$module"; done
modprobe dummy_hcd num="$UDC_COUNT" is_high_speed=1
mount -t configfs none /sys/kernel/config

if [ "$PACKAGE" = 1 ]; then
    # The installed package's rule, where the .deb put it, and no other.
    rm -f /etc/udev/rules.d/60-dapload-cmsis-dap.rules
fi
if [ "$UDEV" = 1 ]; then
    /lib/systemd/systemd-udevd --daemon 2>/tmp/udevd.err
fi

# Gadget i sits on dummy_udc.i, whose host side is bus i+1.
i=0
while [ "$i" -lt "$UDC_COUNT" ]; do
    eval "args=\${GADGET_$i-}"
    if [ -n "$args" ]; then
        # The line is split as the shell splits it, so a quoted word keeps its spaces.
        eval "set -- $args"
        dapgadget --name "g$i" --udc "dummy_udc.$i" --ready "/tmp/g$i.ready" \
            --log "/tmp/g$i.log" --memory-out "/tmp/g$i.mem" "$@" 2>"/tmp/g$i.err" &
        echo $! > "/tmp/g$i.pid"
    fi
    i=$((i + 1))
done

# Every bound gadget is enumerated and configured by the host within 10 s.
wait_for_devices() {
    tries=0
    while [ "$tries" -lt 200 ]; do
        missing=0
        for pid in /tmp/g*.pid; do
            [ -e "$pid" ] || continue
            n=${pid#/tmp/g}; n=${n%.pid}
            ls -d "/sys/bus/usb/devices/$((n + 1))-1:1."* >/dev/null 2>&1 || missing=1
        done
        [ "$missing" = 0 ] && return 0
        usleep 50000
        tries=$((tries + 1))
    done
    return 1
}
wait_for_devices || section "devices missing"
[ "$UDEV" = 1 ] && udevadm settle -t 10

section sysfs
for dir in /sys/bus/usb/devices/*:*; do
    [ -e "$dir" ] || continue
    line="${dir##*/} class=$(cat "$dir/bInterfaceClass") name=$(cat "$dir/interface" 2>/dev/null)"
    for ep in "$dir"/ep_*; do
        [ -e "$ep" ] && line="$line ep=$(cat "$ep/bEndpointAddress")"
    done
    echo "$line" >> "$results"
done
for dev in /sys/bus/usb/devices/*-*; do
    case "${dev##*/}" in *:*) continue ;; esac
    section "descriptors ${dev##*/}"
    od -An -tx1 -v "$dev/descriptors" >> "$results"
done

probe_node() {
    dev=/sys/bus/usb/devices/$1
    printf '/dev/bus/usb/%03d/%03d' "$(cat "$dev/busnum")" "$(cat "$dev/devnum")"
}

if [ "$UDEV" = 1 ]; then
    node=$(probe_node 1-1)
    section udev
    udevadm info -q property -n "$node" 2>&1 | cat >> "$results"  # not a terminal: plain text
    section mode
    stat -c '%a' "$node" >> "$results"
    section product
    cat /sys/bus/usb/devices/1-1/product >> "$results" 2>&1
fi

if [ "$HOLD" = 1 ]; then
    dapholder "$(probe_node 1-1)" 0 > /tmp/holder.out 2>&1 &
    tries=0
    until grep -q holding /tmp/holder.out || [ "$tries" -ge 100 ]; do
        usleep 50000
        tries=$((tries + 1))
    done
    section holder
    cat /tmp/holder.out >> "$results"
fi

# busybox sh starts its commands with SIGQUIT ignored; dapload is started
# as a user's shell starts it, every signal at its default action.
AS_FROM_A_SHELL="trap - INT QUIT; exec"

if [ -n "$DAPLOAD_ARGS" ]; then
    # stdin is not the console: dapload's pause must not wait for a key.
    command="$AS_FROM_A_SHELL timeout -s KILL $DAPLOAD_SECONDS dapload $DAPLOAD_ARGS < /dev/null > /tmp/dapload.out 2>&1"
    cd /tmp || exit 1
    # What a program started this way gets: every signal at its default
    # action and none blocked, as from a user's shell.
    section signals
    signals="$AS_FROM_A_SHELL timeout -s KILL $DAPLOAD_SECONDS grep -E '^Sig(Ign|Blk)' /proc/self/status"
    if [ "$RUN_AS" = root ]; then
        sh -c "$signals" >> "$results"
    else
        su -s /bin/sh "$RUN_AS" -c "$signals" >> "$results"
    fi
    started=$(cut -d ' ' -f 1 /proc/uptime)
    if [ "$RUN_AS" = root ]; then
        sh -c "$command"
    else
        su -s /bin/sh "$RUN_AS" -c "$command"
    fi
    status=$?
    ended=$(cut -d ' ' -f 1 /proc/uptime)
    section seconds  # when dapload started and ended, by the guest's clock
    echo "$started $ended" >> "$results"
    section status
    echo "$status" >> "$results"
    section transcript  # base64: a message may end without a line feed
    base64 /tmp/dapload.out >> "$results"
fi

# PARALLEL runs at once, run i on /image$i.bin with DAPLOAD_PROBE=$PROBE_i;
# then, with SOLO=1, run 0 once more alone, for its time.
if [ "$PARALLEL" -gt 0 ]; then
    cd /tmp || exit 1
    started=$(cut -d ' ' -f 1 /proc/uptime)
    i=0
    while [ "$i" -lt "$PARALLEL" ]; do
        eval "probe=\$PROBE_$i"
        sh -c "$AS_FROM_A_SHELL env DAPLOAD_PROBE=$probe timeout -s KILL $DAPLOAD_SECONDS dapload /image$i.bin < /dev/null > /tmp/dapload$i.out 2>&1" &
        echo $! > "/tmp/run$i.pid"
        i=$((i + 1))
    done
    i=0
    while [ "$i" -lt "$PARALLEL" ]; do
        wait "$(cat "/tmp/run$i.pid")"
        echo $? > "/tmp/run$i.status"
        i=$((i + 1))
    done
    ended=$(cut -d ' ' -f 1 /proc/uptime)
    section "seconds parallel"
    echo "$started $ended" >> "$results"
    i=0
    while [ "$i" -lt "$PARALLEL" ]; do
        section "status $i"
        cat "/tmp/run$i.status" >> "$results"
        section "transcript $i"
        base64 "/tmp/dapload$i.out" >> "$results"
        i=$((i + 1))
    done
    if [ "${SOLO:-0}" = 1 ]; then
        started=$(cut -d ' ' -f 1 /proc/uptime)
        sh -c "$AS_FROM_A_SHELL env DAPLOAD_PROBE=$PROBE_0 timeout -s KILL $DAPLOAD_SECONDS dapload /image0.bin < /dev/null > /tmp/solo.out 2>&1"
        echo $? > /tmp/solo.status
        ended=$(cut -d ' ' -f 1 /proc/uptime)
        section "seconds solo"
        echo "$started $ended" >> "$results"
        section "status solo"
        cat /tmp/solo.status >> "$results"
    fi
fi

# DAPLOAD_AGAIN seconds later, a second run on the same probe: whatever the
# first run left in it must not reach this one.
if [ -n "$DAPLOAD_ARGS" ] && [ "$DAPLOAD_AGAIN" -gt 0 ]; then
    sleep "$DAPLOAD_AGAIN"
    sh -c "$AS_FROM_A_SHELL timeout -s KILL $DAPLOAD_SECONDS dapload $DAPLOAD_ARGS < /dev/null > /tmp/dapload2.out 2>&1"
    status=$?
    section "status 2"
    echo "$status" >> "$results"
    section "transcript 2"
    base64 /tmp/dapload2.out >> "$results"
fi

for pid in /tmp/g*.pid; do
    [ -e "$pid" ] || continue
    n=${pid#/tmp/g}; n=${n%.pid}
    kill -TERM "$(cat "$pid")"
    tries=0
    while kill -0 "$(cat "$pid")" 2>/dev/null && [ "$tries" -lt 100 ]; do
        usleep 20000
        tries=$((tries + 1))
    done
    section "gadget $n log"
    cat "/tmp/g$n.log" >> "$results" 2>/dev/null
    section "gadget $n memory"
    base64 "/tmp/g$n.mem" >> "$results" 2>/dev/null
    section "gadget $n errors"
    cat "/tmp/g$n.err" >> "$results"
done
