#!/usr/bin/env bash
# The arm64 leg: the arm64 cross build and its package, judged on Debian's
# arm64 kernel in QEMU guests (qemu-system-aarch64, emulated: no KVM):
#   - the cross build found only arm64 libraries (no amd64 umockdev: the
#     emulated-USB parts are left out) and built arm64 programs
#   - the arm64 build's test suite, one guest per test executable
#     (tests/kernel/guest_suite.py); the tests that run on this machine by ctest
#   - the kernel lane's arm64 scenarios (tests/kernel/kernel_lane.py --arch
#     arm64), the package scenario with the .deb's program and udev rule
# The arm64 kernel, busybox, udev and the libraries the guest needs beside
# the installed :arm64 ones are downloaded once into build/kernel-lane/arm64/
# (nothing of them is installed on this machine).
# DAPLOAD_KERNEL_JOBS sets how many guests run at a time (default: one for
# every two CPUs this script may use, at most 8). A test that skips itself,
# on this machine or in a guest, is named as a check left out.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/checks.sh
source scripts/lib/step.sh

scripts/setup-deps.sh --kernel --arm64
started=$SECONDS
guest_jobs=()
[[ -z "${DAPLOAD_KERNEL_JOBS:-}" ]] || guest_jobs=(--jobs "$DAPLOAD_KERNEL_JOBS")

step_log=build/arm64-build.log
step "=== arm64: configuring the cross build (build/arm64)" cmake --preset arm64
step "=== arm64: cross build" cmake --build --preset arm64 -j "$(nproc)"
# pkg-config and CMake may find nothing of the machine's own architecture:
# umockdev exists only for amd64 here.
if grep -q '^UMOCKDEV_FOUND:INTERNAL=1' build/arm64/CMakeCache.txt; then
  echo "FAILED: the arm64 build found umockdev (an amd64 library)" >&2
  exit 1
fi
not_arm64="$(find build/arm64 -type f -perm -u+x -name '*_test' -exec file {} + | grep -v 'ARM aarch64' || true)"
if [[ -n "$not_arm64" ]]; then
  echo "FAILED: the arm64 build made programs of another architecture:" >&2
  echo "$not_arm64" >&2
  exit 1
fi

echo "=== arm64: package"
scripts/package.sh --arm64
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package-arm64/CMakeCache.txt)"

echo "=== arm64: the tests that run on this machine"
ctest_naming_skips "arm64 host: " ctest --test-dir build/arm64 --label-exclude guest --output-on-failure

echo "=== arm64: the test suite in arm64 guests"
python3 tests/kernel/guest_suite.py --arch arm64 --build build/arm64 "${guest_jobs[@]}"

echo "=== arm64: the kernel lane's arm64 scenarios"
python3 tests/kernel/kernel_lane.py --arch arm64 --build build/arm64 "${guest_jobs[@]}" \
  --deb "build/packages/dapload_${version}_arm64.deb"
echo "arm64 leg: passed in $((SECONDS - started)) s"
