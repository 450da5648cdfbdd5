#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   - the Windows program, cross-built with mingw-w64, and its tests under Wine
#   - the fuzz targets, each for a bounded time (DAPLOAD_FUZZ_SECONDS, default 60)
#   - the Debian package and the Windows zip, built and checked as installed
#   - the real-kernel lane: QEMU guests with a FunctionFS probe (under 4 minutes)
#   - the release build's suite (soaks of 1,000 downloads a route), then the
#     same suite under ASan + UBSan
# The Linux suites run last; the last line names the legs that failed, if any.
# DAPLOAD_SKIP_WINDOWS=1, DAPLOAD_SKIP_FUZZ=1, DAPLOAD_SKIP_PACKAGE=1 or
# DAPLOAD_SKIP_KERNEL=1 leave those legs out.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh
jobs="$(nproc)"
failed=()

if [[ "${DAPLOAD_SKIP_WINDOWS:-0}" != 1 ]]; then
  scripts/test-windows.sh || { echo "=== windows: FAILED"; failed+=(windows); }
fi
if [[ "${DAPLOAD_SKIP_FUZZ:-0}" != 1 ]]; then
  scripts/fuzz.sh || { echo "=== fuzz: FAILED"; failed+=(fuzz); }
fi
if [[ "${DAPLOAD_SKIP_PACKAGE:-0}" != 1 ]]; then
  scripts/test-package.sh || { echo "=== package: FAILED"; failed+=(package); }
fi
if [[ "${DAPLOAD_SKIP_KERNEL:-0}" != 1 ]]; then
  scripts/test-kernel.sh || { echo "=== kernel: FAILED"; failed+=(kernel); }
fi

for preset in release asan; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

# The release run soaks each download route a thousand times (under a
# minute); the sanitizer run keeps the shorter soaks.
echo "=== release: tests"
DAPLOAD_SOAK_RUNS="${DAPLOAD_SOAK_RUNS:-1000}" ctest --preset release -j "$jobs" || failed+=(release)
echo "=== asan: tests"
ctest --preset asan -j "$jobs" || failed+=(asan)
if (( ${#failed[@]} != 0 )); then
  echo "FAILED legs: ${failed[*]} (see their output above)."
  exit 1
fi
echo "All legs passed."
