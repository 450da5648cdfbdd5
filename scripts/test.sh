#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   - both Windows programs (64-bit and 32-bit), cross-built with mingw-w64,
#     and the tests of each under Wine of its own architecture
#   - the fuzz targets, each for a bounded time (DAPLOAD_FUZZ_SECONDS, default 60)
#   - the Debian package and both Windows zips, built and checked as installed
#   - the real-kernel lane: QEMU guests with a FunctionFS probe
#   - the arm64 leg: the arm64 cross build, its test suite and the kernel
#     lane's arm64 scenarios on Debian's arm64 kernel, and its .deb
#   - the release build's suite (soaks of 1,000 downloads a route), then the
#     same suite under ASan + UBSan
# The Linux suites run last; the last line counts the legs that passed, failed
# and were left out, and a line before it names the failed ones. A check that
# a leg could not make on this machine (a test that skipped itself) is named
# on the leg's summary and counts as skipped on the last line too.
# DAPLOAD_SKIP_WINDOWS=1, DAPLOAD_SKIP_FUZZ=1, DAPLOAD_SKIP_PACKAGE=1 or
# DAPLOAD_SKIP_KERNEL=1 leave those legs out; DAPLOAD_SKIP_ARM64=1 leaves out the
# arm64 leg. DAPLOAD_SKIP_WINDOWS32=1 leaves out the 32-bit Windows program's
# runs under Wine (windows and package legs), as on a machine that cannot
# run 32-bit x86 programs, where they are left out by themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/checks.sh
source scripts/lib/step.sh

started=$SECONDS
scripts/setup-deps.sh
jobs="$(nproc)"
passed=()
failed=()
skipped=()

left_out=()  # "LEG: CHECK" for each check a leg left out

# leg NAME SWITCH COMMAND...: runs COMMAND unless SWITCH is 1. The leg
# writes each check it leaves out, one a line, to $DAPLOAD_SKIPPED_CHECKS.
leg() {
  local name="$1" switch="$2"
  shift 2
  if [[ "$switch" == 1 ]]; then
    skipped+=("$name")
    return
  fi
  local checks check start="$SECONDS"
  checks="$(mktemp)"
  if DAPLOAD_SKIPPED_CHECKS="$checks" "$@"; then
    passed+=("$name")
    echo "=== $name: passed in $((SECONDS - start)) s"
  else
    echo "=== $name: FAILED after $((SECONDS - start)) s"
    failed+=("$name")
  fi
  while IFS= read -r check; do
    [[ -z "$check" ]] || left_out+=("$name: $check")
  done <"$checks"
  [[ ! -s "$checks" ]] || echo "=== $name: left out: $(paste -sd';' "$checks" | sed 's/;/; /g')"
  rm -f "$checks"
}

leg windows "${DAPLOAD_SKIP_WINDOWS:-0}" scripts/test-windows.sh
leg fuzz "${DAPLOAD_SKIP_FUZZ:-0}" scripts/fuzz.sh
leg package "${DAPLOAD_SKIP_PACKAGE:-0}" scripts/test-package.sh
leg kernel "${DAPLOAD_SKIP_KERNEL:-0}" scripts/test-kernel.sh
leg arm64 "${DAPLOAD_SKIP_ARM64:-0}" scripts/test-arm64.sh

step_log=build/test-build.log
for preset in release asan; do
  step "=== $preset: configuring (build/$preset)" cmake --preset "$preset"
  step "=== $preset: building" cmake --build --preset "$preset" -j "$jobs"
done

# The release run soaks each download route a thousand times; the
# sanitizer run keeps the shorter soaks.
echo "=== release: tests"
leg release 0 ctest_naming_skips "" env DAPLOAD_SOAK_RUNS="${DAPLOAD_SOAK_RUNS:-1000}" ctest --preset release -j "$jobs"
echo "=== asan: tests"
leg asan 0 ctest_naming_skips "" ctest --preset asan -j "$jobs"

(( ${#skipped[@]} == 0 )) || echo "Left out: ${skipped[*]}."
for check in "${left_out[@]}"; do echo "Left out in $check"; done
(( ${#failed[@]} == 0 )) || echo "FAILED legs: ${failed[*]} (see their output above)."
# The skipped figure: legs left out, and checks the legs that ran left out.
echo "Test run: $((SECONDS - started)) s in all."
echo "legs: ${#passed[@]} passed, ${#failed[@]} failed, $(( ${#skipped[@]} + ${#left_out[@]} )) skipped"
(( ${#failed[@]} == 0 ))
