# shellcheck shell=sh
# The results line, sourced by both guests' /init: /arch.env names the
# serial line and the modules it needs. The results go to it in sections
# ("=== NAME" lines), and the guest powers off on every path, after an
# "=== end" section.
RESULTS=/dev/ttyS1
RESULTS_MODULES=
# shellcheck source=/dev/null
. /arch.env

results=$RESULTS
for module in $RESULTS_MODULES; do modprobe "$module"; done
tries=0
until [ -e "$results" ] || [ "$tries" -ge 100 ]; do
    usleep 20000
    tries=$((tries + 1))
done
stty -F "$results" raw -echo  # bytes pass unchanged: no CR added before LF
section() { echo "=== $*" >> "$results"; }
power_off() {
    section end
    sync
    poweroff -f
}
trap power_off EXIT
