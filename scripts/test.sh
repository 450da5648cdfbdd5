#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   - the Windows program, cross-built with mingw-w64, and its tests under Wine
#   - the fuzz targets, each for a bounded time (DAPLOAD_FUZZ_SECONDS, default 60)
#   - the Debian package and the Windows zip, built and checked as installed
#   - the real-kernel lane: QEMU guests with a FunctionFS probe (under 4 minutes)
#   - the arm64 leg: the arm64 cross build, its test suite and the kernel
#     lane's arm64 scenarios on Debian's arm64 kernel, and its .deb
#   - the release build's suite (soaks of 1,000 downloads a route), then the
#     same suite under ASan + UBSan
# The Linux suites run last; the last line counts the legs that passed, failed
# and were left out, and a line before it names the failed ones.
# DAPLOAD_SKIP_WINDOWS=1, DAPLOAD_SKIP_FUZZ=1, DAPLOAD_SKIP_PACKAGE=1 or
# DAPLOAD_SKIP_KERNEL=1 leave those legs out; DAPLOAD_SKIP_ARM64=1 leaves out the
# arm64 leg.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh
jobs="$(nproc)"
passed=()
failed=()
skipped=()

# leg NAME SWITCH COMMAND...: runs COMMAND unless SWITCH is 1.
leg() {
  local name="$1" switch="$2"
  shift 2
  if [[ "$switch" == 1 ]]; then
    skipped+=("$name")
  elif "$@"; then
    passed+=("$name")
  else
    echo "=== $name: FAILED"
    failed+=("$name")
  fi
}
leg windows "${DAPLOAD_SKIP_WINDOWS:-0}" scripts/test-windows.sh
leg fuzz "${DAPLOAD_SKIP_FUZZ:-0}" scripts/fuzz.sh
leg package "${DAPLOAD_SKIP_PACKAGE:-0}" scripts/test-package.sh
leg kernel "${DAPLOAD_SKIP_KERNEL:-0}" scripts/test-kernel.sh
leg arm64 "${DAPLOAD_SKIP_ARM64:-0}" scripts/test-arm64.sh

for preset in release asan; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

# The release run soaks each download route a thousand times (under a
# minute); the sanitizer run keeps the shorter soaks.
echo "=== release: tests"
leg release 0 env DAPLOAD_SOAK_RUNS="${DAPLOAD_SOAK_RUNS:-1000}" ctest --preset release -j "$jobs"
echo "=== asan: tests"
leg asan 0 ctest --preset asan -j "$jobs"

(( ${#skipped[@]} == 0 )) || echo "Left out: ${skipped[*]}."
(( ${#failed[@]} == 0 )) || echo "FAILED legs: ${failed[*]} (see their output above)."
echo "legs: ${#passed[@]} passed, ${#failed[@]} failed, ${#skipped[@]} skipped"
(( ${#failed[@]} == 0 ))
