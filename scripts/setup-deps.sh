#!/usr/bin/env bash
# Installs what dapload needs to build and test on Debian or Ubuntu.
# Usage: scripts/setup-deps.sh [--windows]   (--windows adds mingw-w64 and Wine)
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git xxd python3
  zlib1g-dev
  libusb-1.0-0-dev
  googletest libgtest-dev libgmock-dev
  umockdev libumockdev-dev
)
# The 32-bit Windows build and its tests: the cross compiler, zlib for it,
# and Wine with its 32-bit half (wine32 needs the i386 architecture).
windows_packages=(
  g++-mingw-w64-i686 libz-mingw-w64-dev
  wine wine64 wine32:i386
)

want_windows=0
[[ "${1:-}" == "--windows" ]] && want_windows=1

sudo_cmd=()
if [[ "$(id -u)" != 0 ]]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if (( want_windows )); then
  for p in "${windows_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
fi

if (( want_windows )) && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi

if (( ${#missing[@]} )); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
