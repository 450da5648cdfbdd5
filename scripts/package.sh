#!/usr/bin/env bash
# Builds the release packages into build/packages/:
#   dapload_<version>_<arch>.deb   (Linux, with Debian's hardening flags)
#   dapload-<version>-win32.zip    (32-bit Windows, cross-built with mingw-w64)
#   dapload-<version>-win64.zip    (64-bit Windows, the same way)
#   dapload_<version>_arm64.deb    (64-bit Arm Linux, cross-built; on request)
# Usage: scripts/package.sh [--deb] [--zip] [--arm64]
#   (--deb and --zip when none is given; --zip makes both Windows archives)
# Each package comes from a build folder of its own that holds the program
# alone (presets package, package-windows, package-windows64 and
# package-arm64), configured afresh so that the flags below always apply.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/step.sh

want_deb=0
want_zip=0
want_arm64=0
for arg in "$@"; do
  case "$arg" in
    --deb) want_deb=1 ;;
    --zip) want_zip=1 ;;
    --arm64) want_arm64=1 ;;
    *) echo "package.sh: unknown option $arg (use --deb, --zip, --arm64 or none)" >&2; exit 2 ;;
  esac
done
if (( !want_deb && !want_zip && !want_arm64 )); then want_deb=1; want_zip=1; fi

# The changelog's date is the last commit's, so that the same tree gives the
# same package text (a source tree outside git takes the build's time).
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]] && commit_time="$(git log -1 --format=%ct 2>/dev/null)"; then
  export SOURCE_DATE_EPOCH="$commit_time"
fi

mkdir -p build/packages
step_log=build/packages/build.log
: >"$step_log"

# deb_package ARCH PRESET PACK_PRESET: one .deb from its own build folder.
deb_package() {
  local arch="$1" preset="$2" pack="$3"
  rm -f build/packages/dapload_*_"$arch".deb
  # Debian's build flags, all hardening features included (bindnow, PIE,
  # fortified functions): what a Debian package built by dpkg-buildpackage
  # gets, for the package's architecture. CMake has no CPPFLAGS, so they go
  # in front of CXXFLAGS.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  flags() { DEB_HOST_ARCH="$arch" dpkg-buildflags --get "$1" 2>/dev/null; }
  CXXFLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" CFLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" LDFLAGS="$(flags LDFLAGS)" \
    step "Configuring the $arch Debian package's build (build/$preset)" cmake --preset "$preset" --fresh
  step "Building dapload for $arch" cmake --build --preset "$preset" -j "$(nproc)"
  step "Packing the $arch .deb" cpack --preset "$pack"
  rm -rf build/packages/_CPack_Packages
  ls build/packages/dapload_*_"$arch".deb
}

if (( want_deb )); then
  deb_package "$(dpkg --print-architecture)" package deb
fi
if (( want_arm64 )); then
  deb_package arm64 package-arm64 deb-arm64
fi
# zip_package NAME PRESET BITS: one Windows archive from its own build folder.
zip_package() {
  local name="$1" preset="$2" bits="$3"
  rm -f build/packages/dapload-*-"$name".zip
  step "Configuring the $bits-bit Windows archive's build (build/$preset)" cmake --preset "$preset" --fresh
  step "Building the $bits-bit dapload.exe" cmake --build --preset "$preset" -j "$(nproc)"
  step "Packing the $name .zip" cpack --preset "$name-zip"
  rm -rf build/packages/_CPack_Packages
  ls build/packages/dapload-*-"$name".zip
}
if (( want_zip )); then
  zip_package win32 package-windows 32
  zip_package win64 package-windows64 64
fi
