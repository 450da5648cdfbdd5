#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   - the Windows program, cross-built with mingw-w64, and its tests under Wine
#   - the fuzz targets, each for a bounded time (DAPLOAD_FUZZ_SECONDS, default 60)
#   - the Debian package and the Windows zip, built and checked as installed
#   - the release build's suite (soaks of 1,000 downloads a route), then the
#     same suite under ASan + UBSan
# The Linux suites run last, so the run ends with the test runner's summary.
# DAPLOAD_SKIP_WINDOWS=1, DAPLOAD_SKIP_FUZZ=1 or DAPLOAD_SKIP_PACKAGE=1 leave those legs out.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh
jobs="$(nproc)"
status=0

if [[ "${DAPLOAD_SKIP_WINDOWS:-0}" != 1 ]]; then
  scripts/test-windows.sh || { echo "=== windows: FAILED"; status=1; }
fi
if [[ "${DAPLOAD_SKIP_FUZZ:-0}" != 1 ]]; then
  scripts/fuzz.sh || { echo "=== fuzz: FAILED"; status=1; }
fi
if [[ "${DAPLOAD_SKIP_PACKAGE:-0}" != 1 ]]; then
  scripts/test-package.sh || { echo "=== package: FAILED"; status=1; }
fi

for preset in release asan; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

# The release run soaks each download route a thousand times (under a
# minute); the sanitizer run keeps the shorter soaks.
echo "=== release: tests"
DAPLOAD_SOAK_RUNS="${DAPLOAD_SOAK_RUNS:-1000}" ctest --preset release -j "$jobs" || status=1
echo "=== asan: tests"
ctest --preset asan -j "$jobs" || status=1
if (( status != 0 )); then
  echo "Some legs failed: see the lines marked FAILED above."
fi
exit "$status"
