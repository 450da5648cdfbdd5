#!/usr/bin/env bash
# Installs what dapload needs to build and test on Debian or Ubuntu; the
# flags are in $usage below (scripts/setup-deps.sh --help prints them).
# It prints one line per step with the time it took; apt's and dpkg's own
# output goes to build/setup-deps.log, and a failed step shows its last lines.
# Not root, it installs through sudo; with no sudo either, it stops before
# the first step and says what to do.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/step.sh

packages=(
  build-essential cmake ninja-build pkg-config git xxd python3
  zlib1g-dev
  libusb-1.0-0-dev
  googletest libgtest-dev libgmock-dev
  umockdev libumockdev-dev
  # The emulated probe's tests: lsusb and OpenOCD as clients of dapsim.
  usbutils openocd
  # CPack's Debian generator reads the program's libraries through file(1).
  file
)
# The Windows builds and their tests: the cross compilers for 32-bit (i686)
# and 64-bit (x86_64) Windows, zlib for both, and Wine with both halves
# (wine32 needs the i386 architecture; it installs on a machine that
# cannot run i386 programs too, where only wine64 runs).
windows_packages=(
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev
  wine wine64 wine32:i386
)
# The libFuzzer runtime package is added below, matched to clang's version.
fuzz_packages=(
  clang
)
kernel_packages=(
  qemu-system-x86 busybox-static cpio
)
package_packages=(
  lintian man-db unzip
)
# The arm64 cross build and the guest that runs it. umockdev stays amd64
# only: its arm64 packages cannot be installed beside the amd64 ones (apt
# would remove those), so the arm64 build leaves the emulated-USB parts out.
arm64_packages=(
  crossbuild-essential-arm64
  libusb-1.0-0-dev:arm64 zlib1g-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64
  # The C++ runtime as an arm64 package (not only the cross compiler's copy):
  # dpkg-shlibdeps names the package that holds it in the .deb's dependencies.
  libstdc++6:arm64
  qemu-system-arm
)

usage="usage: scripts/setup-deps.sh [--windows] [--fuzz] [--kernel] [--package] [--arm64]
  (always)   the Linux build and its test suites
  --windows  mingw-w64 for 32- and 64-bit Windows and Wine with both halves
             (the Windows builds and their tests)
  --fuzz     clang and the libFuzzer runtime of that same clang
  --kernel   QEMU, a static busybox and cpio (the real-kernel lane)
  --package  lintian, man-db and unzip (the package checks)
  --arm64    the arm64 architecture, its cross compilers and libraries, and
             qemu-system-aarch64 (the arm64 build, its package and its leg)
  -h, --help this text
Flags combine; any other word is refused."
want_windows=0 want_fuzz=0 want_kernel=0 want_package=0 want_arm64=0
for arg in "$@"; do
  case "$arg" in
    --windows) want_windows=1 ;;
    --fuzz) want_fuzz=1 ;;
    --kernel) want_kernel=1 ;;
    --package) want_package=1 ;;
    --arm64) want_arm64=1 ;;
    -h|--help) echo "$usage"; exit 0 ;;
    *) echo "setup-deps.sh: unknown option $arg" >&2; echo "$usage" >&2; exit 2 ;;
  esac
done

mkdir -p build
log="$PWD/build/setup-deps.log"
step_log="$log"
echo "=== $(date -u) scripts/setup-deps.sh $*" >>"$log"
export DEBIAN_FRONTEND=noninteractive

# root_cmd: how root's commands run, set by need_root.
root_cmd=()
# need_root: called before each step that changes the system. A minimal
# Debian has no sudo: stop there, before apt starts, with both ways out.
need_root() {
  [[ "$(id -u)" != 0 ]] || return 0
  if command -v sudo >/dev/null 2>&1; then
    root_cmd=(sudo)
    return 0
  fi
  local user
  user="$(id -un)"
  cat >&2 <<EOF
setup-deps.sh: installing packages needs root, and this system has no sudo.
Run the same command as root, or install sudo as root and let $user use it:
  apt-get install sudo
  usermod -aG sudo $user
then log in again as $user and run the command again.
EOF
  exit 1
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

lists_updated=0
update_lists() {
  (( lists_updated )) && return 0
  need_root
  step "Updating the package lists" "${root_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update
  lists_updated=1
}

# The libFuzzer runtime that belongs to the clang in use: the installed
# clang's major version, or the version the clang package would bring.
# Debian 12 and later ship it as libclang-rt-N-dev, older releases inside
# libclang-common-N-dev.
clang_runtime_package() {
  local major=""
  if command -v clang >/dev/null 2>&1; then
    major="$(clang -dumpversion | cut -d. -f1)"
  else
    major="$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)"
  fi
  if [[ -z "$major" ]]; then
    echo "setup-deps.sh: cannot tell which clang version to pair the fuzzing runtime with" >&2
    return 1
  fi
  local candidate
  for candidate in "libclang-rt-$major-dev" "libclang-common-$major-dev"; do
    if installed "$candidate" || apt-cache show "$candidate" >/dev/null 2>&1; then
      echo "$candidate"
      return 0
    fi
  done
  echo "setup-deps.sh: no libFuzzer runtime package found for clang $major" >&2
  return 1
}

wanted=("${packages[@]}")
(( want_windows )) && wanted+=("${windows_packages[@]}")
(( want_kernel )) && wanted+=("${kernel_packages[@]}")
(( want_package )) && wanted+=("${package_packages[@]}")
(( want_arm64 )) && wanted+=("${arm64_packages[@]}")
if (( want_fuzz )); then
  wanted+=("${fuzz_packages[@]}")
  if ! command -v clang >/dev/null 2>&1 && ! apt-cache show clang >/dev/null 2>&1; then
    update_lists  # a fresh system knows no clang package yet
  fi
  runtime="$(clang_runtime_package)"
  wanted+=("$runtime")
fi

if (( want_windows )) && ! dpkg --print-foreign-architectures | grep -qx i386; then
  need_root
  step "Adding the i386 architecture (for wine32)" "${root_cmd[@]}" dpkg --add-architecture i386
  lists_updated=0  # the i386 lists are not there yet
fi

if (( want_arm64 )) && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  need_root
  step "Adding the arm64 architecture (for the cross build's libraries)" "${root_cmd[@]}" dpkg --add-architecture arm64
  lists_updated=0  # the arm64 lists are not there yet
fi

missing=()
for p in "${wanted[@]}"; do
  installed "$p" || missing+=("$p")
done
if (( ${#missing[@]} == 0 )); then
  echo "All ${#wanted[@]} packages are installed."
  exit 0
fi

count="${#missing[@]} packages"
(( ${#missing[@]} == 1 )) && count="1 package"
need_root
update_lists
step "Installing $count: ${missing[*]} (log: build/setup-deps.log)" \
  "${root_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
# apt's own figures for this install, from the log: what it fetched and
# what the packages take on disk.
cost="$(awk '/^=== Installing/ { need = ""; disk = "" }
  /^Need to get / { sub(/^Need to get /, ""); sub(/ of archives\.$/, ""); need = $0 }
  /^After this operation, / { sub(/^After this operation, /, ""); sub(/ of additional disk space.*$/, ""); disk = $0 }
  END { if (need != "" && disk != "") printf " (%s downloaded, %s on disk)", need, disk }' "$log")"
echo "Installed $count$cost."
