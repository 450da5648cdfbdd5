#!/usr/bin/env bash
# Installs what dapload needs to build and test on Debian or Ubuntu.
# Usage: scripts/setup-deps.sh [--windows] [--fuzz]
#   --windows adds mingw-w64 and Wine; --fuzz adds clang and its libFuzzer runtime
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

fuzz_packages=(
  clang libclang-rt-14-dev
)

want_windows=0
want_fuzz=0
for arg in "$@"; do
  [[ "$arg" == "--windows" ]] && want_windows=1
  [[ "$arg" == "--fuzz" ]] && want_fuzz=1
done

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
if (( want_fuzz )); then
  for p in "${fuzz_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
fi

if (( ${#missing[@]} )); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
