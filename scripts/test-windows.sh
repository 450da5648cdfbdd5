#!/usr/bin/env bash
# Builds both Windows programs with mingw-w64, the 64-bit one (x64, build
# preset windows64) and the 32-bit one (x86, preset windows), and runs the
# Windows tests of each under Wine of its own architecture, in a prefix of
# its own: the unit suites that need no fake platform, and the real
# dapload.exe against the test DLLs of sim/win (built for the same
# architecture) and against Wine's own DLLs.
#
# Where this machine cannot run 32-bit x86 programs (found out by running
# one), or with DAPLOAD_SKIP_WINDOWS32=1, the 32-bit runs are checks left
# out, named with the reason; the 32-bit program is still built and checked
# as a file (PE headers, machine, imports, manifest, subsystem).
# Usage: scripts/test-windows.sh   (installs mingw-w64 and Wine when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/checks.sh
source scripts/lib/wine.sh
source scripts/lib/step.sh

scripts/setup-deps.sh --windows
jobs="$(nproc)"

step_log=build/windows-build.log
for preset in windows64 windows; do
  step "=== windows: configuring (build/$preset)" cmake --preset "$preset"
  step "=== windows: building (build/$preset)" cmake --build --preset "$preset" -j "$jobs"
done

failed=()
session=""
trap '[[ -z "$session" ]] || stop_wine_session "$session"' EXIT

# run_under_wine NAME PRESET WINEARCH LOADER: one architecture's suites, in
# a private prefix inside its build folder, as its test preset names it.
run_under_wine() {
  local name="$1" preset="$2" arch="$3" loader="$4" start="$SECONDS"
  session="$PWD/build/$preset/wineprefix"
  echo "=== windows: $name: starting the Wine session ($session)"
  if ! start_wine_session "$session" "$arch" "$loader" "build/$preset/wineboot.log"; then
    echo "=== windows: $name: FAILED: the Wine session did not start (see build/$preset/wineboot.log)"
    failed+=("$name")
    return
  fi
  echo "=== windows: $name: tests under Wine"
  if ctest_naming_skips "$name: " ctest --preset "$preset" -j "$jobs"; then
    echo "=== windows: $name: passed in $((SECONDS - start)) s"
  else
    echo "=== windows: $name: FAILED after $((SECONDS - start)) s"
    failed+=("$name")
  fi
  stop_wine_session "$session"
  session=""
}

run_under_wine x64 windows64 win64 "$(wine64_loader)"

if reason="$(windows32_left_out)"; then
  skip_check "x86: the 32-bit program's runs under Wine (its unit suites and every wine.* case): $reason"
  echo "=== windows: x86: the 32-bit program checked as a file, not run"
  if python3 tests/win/wine_cases.py pe_format --arch x86 --wine none --product build/windows/cli/dapload.exe \
       --simdir build/windows/sim/win/probe-sim --work build/windows/tests/win/work --golden tests/image/data \
       --objdump i686-w64-mingw32-objdump; then
    echo "=== windows: x86: the program's file passed"
  else
    failed+=("x86 program file")
  fi
else
  run_under_wine x86 windows win32 wine
fi

if (( ${#failed[@]} )); then
  echo "=== windows: FAILED: ${failed[*]}"
  exit 1
fi
