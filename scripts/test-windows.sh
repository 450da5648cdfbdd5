#!/usr/bin/env bash
# Builds the 32-bit Windows program with mingw-w64 and runs the Windows
# tests under Wine: the unit suites that need no fake platform, and the real
# dapload.exe against the test DLLs of sim/win and against Wine's own DLLs.
# Usage: scripts/test-windows.sh   (installs mingw-w64 and Wine when missing)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh --windows
jobs="$(nproc)"

echo "=== windows: configure and build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

# A private Wine prefix inside the build folder, as the test preset names it.
build=build/windows
export WINEPREFIX="$PWD/$build/wineprefix" WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"  # no Mono/Gecko offers, no crash dumps on stdout

# Wine's background processes inherit the standard handles of the command
# that starts them, and would hold ctest's pipes open: start the session
# once, persistent, on /dev/null, and stop it on every way out.
stop_wine() { wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT
echo "=== windows: starting the Wine session ($WINEPREFIX)"
mkdir -p "$WINEPREFIX"
# A server of an earlier run may still be shutting down: wait for it to end
# before starting this run's, or the new session can fail to start.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
start_wine() {
  wineserver -p </dev/null >/dev/null 2>&1 &&
    wineboot --init </dev/null >"$build/wineboot.log" 2>&1 &&
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1
}
if ! start_wine; then
  echo "=== windows: the Wine session did not start; once more (see $build/wineboot.log)"
  stop_wine
  wineserver -w 2>/dev/null || true
  start_wine
fi

echo "=== windows: tests under Wine"
ctest --preset windows -j "$jobs"
