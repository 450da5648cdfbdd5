#!/usr/bin/env bash
# The main job end to end on this machine: installs what is missing, builds
# dapload, and downloads a sample image into an emulated CMSIS-DAP probe
# (dapsim) through the real libusb stack, then checks that target memory at
# 0x1B040000 holds exactly the image.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/step.sh
started=$SECONDS

scripts/setup-deps.sh
# The build's output goes to a log; a failed step shows its messages (the
# compiler's errors).
mkdir -p build
step_log=build/demo-build.log
: >"$step_log"
step "Configuring (build/release)" cmake --preset release
step "Building dapload and dapsim" cmake --build --preset release -j "$(nproc)" --target dapload dapsim

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A 1000-byte sample image: eight 128-byte chunks, the last one short.
python3 -c "import sys, random; random.seed(7); sys.stdout.buffer.write(bytes(random.randrange(256) for _ in range(1000)))" \
  >"$work/image.bin"

# dapload pauses only when its standard input is a terminal: say so, or the
# demo seems to hang before its last lines.
if [[ -t 0 ]]; then
  echo "dapload ends with its pause: at \"Press any key to continue . . . \" press a key to finish the demo."
fi
echo "\$ dapsim --speed high -- dapload image.bin"
build/release/sim/usb/dapsim --speed high --memory-out "$work/memory.bin" --log "$work/commands.log" \
  -- build/release/cli/dapload "$work/image.bin"

echo
echo "Vendor commands the probe received: $(grep -c '^write' "$work/commands.log") writes, $(grep -c '^finish' "$work/commands.log") finish"
if cmp -s "$work/image.bin" "$work/memory.bin"; then
  echo "Verified: target memory at 0x1b040000 equals image.bin ($(stat -c %s "$work/image.bin") bytes)."
  echo "Demo done in $((SECONDS - started)) s."
else
  echo "MISMATCH: target memory differs from image.bin." >&2
  exit 1
fi
