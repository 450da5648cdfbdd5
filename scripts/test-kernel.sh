#!/usr/bin/env bash
# The real-kernel lane: dapload's Linux release build talks to a probe
# gadget (FunctionFS, dummy_hcd) through a real guest kernel's USB stack,
# one throw-away QEMU guest per scenario. Debian's kernel and the udev
# package are downloaded once into build/kernel-lane/ (nothing is installed
# from them on the host). Arguments go to tests/kernel/kernel_lane.py:
#   scripts/test-kernel.sh --list          the scenarios
#   scripts/test-kernel.sh --only unplug   one group (a name prefix)
# DAPLOAD_KERNEL_JOBS sets how many guests run at a time (default: one for
# every two CPUs this script may use, at most 8).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/step.sh

scripts/setup-deps.sh --kernel
step_log=build/kernel-build.log
step "=== kernel: configuring (build/release)" cmake --preset release
step "=== kernel: building dapload and the gadget" cmake --build --preset release -j "$(nproc)" --target dapload dapgadget dapholder
echo "=== kernel: guests"
jobs=()
[[ -z "${DAPLOAD_KERNEL_JOBS:-}" ]] || jobs=(--jobs "$DAPLOAD_KERNEL_JOBS")
exec python3 tests/kernel/kernel_lane.py --build build/release "${jobs[@]}" "$@"
